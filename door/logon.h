// The logon: who the caller is (from the drop file), how long they may stay,
// and the line to them. A local run asks for the player's name at the
// keyboard.
#pragma once

#include <string>

#include "door/door.h"
#include "door/dropfile.h"

namespace torvanix {

void Logon();
// The sysop console of a remote call: drawn only with CONSOLE=YES, and never
// on a terminal that could be the caller's line (standard input or output,
// or an inherited descriptor a COMnDEV names).
void OpenRemoteConsole();
// Each word capitalised, the rest lower case, runs of blanks made one.
void ProperName(std::string& name);
// CallEndTime = now + minutes left x 60 - 60.
void SetCallEnd();
// Reads the drop file's current lines into the shell's copy (at most 60).
void ReloadDropFileCopy(DropFileText& copy);
// Reads a line at the local keyboard with echo (the local name prompt).
void LocalInputLine(const std::string& prompt, std::string& answer);

}  // namespace torvanix
