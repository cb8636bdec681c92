// Start-up, the colour question and the main menu, the hub every screen
// comes back to.
#pragma once

#include <string>

#include "shell/shell.h"

namespace torvanix {

// The program's identity and the record files it names.
void SetIdentity();
// Identity, error trap, configuration and logon, hot keys; then the screen
// the call begins with.
ShellScreen Startup(const std::string& commandLine);
ShellScreen MainMenu();
ShellScreen ShowMenu();
ShellScreen AskAnsi();

}  // namespace torvanix
