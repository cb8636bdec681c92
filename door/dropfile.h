// The drop file the board describes the caller in: read into Lines, its
// layout told by the path alone (SFDOORS.DAT and its siblings, CALLINFO.BBS,
// DOOR.SYS), the other layouts moved into the SFDOORS.DAT numbering, and the
// Time machine's copy written back.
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
// Writes the shell's copy back as exactly 60 lines.
void RewriteDropFile(const DropFileText& copy);

}  // namespace torvanix
