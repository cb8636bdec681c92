// The usage and the version, and the table of the words that ask for them.
#include "shell/usage.h"

#include <cstdio>
#include <string_view>

#include "door/door.h"
#include "door/text.h"

namespace torvanix {

namespace {

// Matches the first word of the command line against a small table and prints the usage or the
// version. main asks AnswerFor before anything else starts and goes on to a door, WATCH or SERVE
// only when the answer is None; otherwise PrintAnswer's result becomes the exit code.
struct AnswerWord {
  const char* Word;  // upper-cased, as the word is compared
  CommandLineAnswer Answer;
};

constexpr AnswerWord AnswerWords[] = {{"--HELP", CommandLineAnswer::Usage},
                                      {"-H", CommandLineAnswer::Usage},
                                      {"-?", CommandLineAnswer::Usage},
                                      {"/?", CommandLineAnswer::Usage},
                                      {"--VERSION", CommandLineAnswer::Version}};

constexpr char UsageText[] =
    "Usage: torvanix DROPFILE       play the call a board hands over\n"
    "       torvanix [LOCAL]        play a game at this terminal alone\n"
    "       torvanix WATCH [N]      watch a call running here (node N)\n"
    "       torvanix SERVE [PORT] [--rlogin PORT] [--listen ADDRESS]...\n"
    "                               answer telnet (and rlogin) calls, on 127.0.0.1\n"
    "                               and port 2323 unless told\n"
    "       torvanix --help | --version\n"
    "\n"
    "DROPFILE is the path of the board's DOOR.SYS, SFDOORS.DAT, CALLINFO.BBS or\n"
    "DOOR32.SYS. Run the door in its directory: it reads TORVANIX.cfg and\n"
    "TORVANIX.INS there and leaves its files there. See torvanix(6).\n";

// "torvanix 1.0b" from the status line's "Ver. 1.0b": one version for both.
std::string VersionLine() {
  const std::string_view shown = ProgramVersionText;
  // The last blank of "Ver. 1.0b" is at index 4, so the copy starts at 5 and gives "1.0b". With no
  // blank, rfind returns npos, adding 1 wraps to 0, and the whole text is kept.
  return "torvanix " + std::string(shown.substr(shown.rfind(' ') + 1)) + "\n";
}

}  // namespace

CommandLineAnswer AnswerFor(const std::string& word) {
  const std::string asked = UpperCase(word);
  for (const AnswerWord& answer : AnswerWords) {
    if (asked == answer.Word) return answer.Answer;
  }
  return asked.starts_with("-") ? CommandLineAnswer::Unknown : CommandLineAnswer::None;
}

std::string AnswerText(CommandLineAnswer answer) {
  if (answer == CommandLineAnswer::Usage || answer == CommandLineAnswer::Unknown) return UsageText;
  if (answer == CommandLineAnswer::Version) return VersionLine();
  return "";
}

// An unknown option is a mistake: the usage goes where mistakes are told.
int PrintAnswer(CommandLineAnswer answer) {
  const std::string text = AnswerText(answer);
  if (answer == CommandLineAnswer::Unknown) {
    std::fputs(text.c_str(), stderr);
    return ExitUnknownOption;
  }
  const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  return written ? 0 : 1;
}

}  // namespace torvanix
