// The drop file the board describes the caller in: read into Lines, its
// layout told by the path alone (SFDOORS.DAT and its siblings, CALLINFO.BBS,
// DOOR.SYS, DOOR32.SYS), the other layouts moved into the SFDOORS.DAT
// numbering, and the Time machine's minutes written back.
#pragma once

#include <array>
#include <string>

#include "door/door.h"

namespace torvanix {

using DropFileText = std::array<std::string, DropFileLines + 1>;  // entries 1 to 60

// Reads DropFilePath into Lines; a missing file or one of fewer than two
// lines is shown, logged and ends the program.
void ReadDropFile();
// Tells the layout by the path, translates it and limits the caller's time
// to DoorTime; a path that names no known drop file ends the program.
void DetectDropFormat();
void TranslateDoorSys();
void TranslateCallinfo();
// Also names the caller's line (Call.LineDevice) by the file's line type.
void TranslateDoor32Sys();
// The line of the drop file that holds the caller's minutes for the Time
// machine: 9 in a DOOR32.SYS, else 7 (SFDOORS.DAT).
int DropFileMinutesLine();
// Whether the drop file can take the Time machine's minutes back: an
// SFDOORS.DAT or a DOOR32.SYS.
bool DropFileTakesMinutesBack();
// Hands the minutes of the shell's copy back: an SFDOORS.DAT is written
// anew from the copy as exactly 60 lines; a DOOR32.SYS gets them in its line
// 9 and keeps its other lines.
void RewriteDropFile(const DropFileText& copy);

}  // namespace torvanix
