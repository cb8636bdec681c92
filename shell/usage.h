// The words the command line answers by itself, before any door or watch
// starts: the usage (--help and the forms sysops of DOS boards type) and the
// version. Answering touches no file, so a sysop may ask anywhere.
#pragma once

#include <string>

namespace torvanix {

// Unknown: an option the door does not have (a word starting with -).
enum class CommandLineAnswer { None, Usage, Version, Unknown };

// The exit code of an unknown option.
inline constexpr int ExitUnknownOption = 2;

// What the first word asks for, in any case; None for every word that starts
// a door (a drop-file path, LOCAL) or another command.
CommandLineAnswer AnswerFor(const std::string& word);
// The text of an answer, ending in a line end.
std::string AnswerText(CommandLineAnswer answer);
// Prints the answer on standard output; returns the exit code.
int PrintAnswer(CommandLineAnswer answer);

}  // namespace torvanix
