// The sysop console of the real door binary on pseudo-terminals: a local
// game on a terminal it cannot use, ended by signals and Ctrl-C, on a small
// terminal, on one resized, with the terminal's special keys; and two remote
// calls sharing one terminal, where one door draws the console and the
// other runs headless.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/pty_terminal.h"

namespace torvanix::test {
namespace {

const std::string Settings = std::string(TORVANIX_DATA_DIR) + "/TORVANIX.cfg";

// A local game started in a directory holding the sample settings (and
// the files the options name).
void StartLocal(PtyTerminal& term, PtyOptions options = {}) {
  options.Binary = TORVANIX_BINARY;
  options.Arguments = {"LOCAL"};
  options.FilesToCopy.push_back(Settings);
  std::string error;
  ASSERT_TRUE(PtyStart(term, options, error)) << error;
}

// A local game started and logged on, waiting at the menu.
void StartLocalAtMenu(PtyTerminal& term, PtyOptions options = {}) {
  ASSERT_NO_FATAL_FAILURE(StartLocal(term, options));
  ASSERT_TRUE(PtyWaitForText(term, "Enter your name -=> ? ")) << PtyScreenDump(term);
  ASSERT_TRUE(PtyType(term, "Tester\r"));
  ASSERT_TRUE(PtyWaitForText(term, "Present")) << PtyScreenDump(term);
  ASSERT_TRUE(PtyType(term, " "));
  ASSERT_TRUE(PtyWaitForText(term, "Choice -=> ")) << PtyScreenDump(term);
}

TEST(ConsoleTerminal, AnUnknownTermEndsALocalGameWithOneLineNamingIt) {
  PtyTerminal term;
  PtyOptions options;
  options.Term = "no-such-terminal";
  ASSERT_NO_FATAL_FAILURE(StartLocal(term, options));
  ASSERT_TRUE(PtyWaitForExit(term)) << PtyScreenDump(term);
  EXPECT_EQ(PtyExitCode(term), 0);
  EXPECT_TRUE(PtyScreenShows(term, "TERM=no-such-terminal")) << PtyScreenDump(term);
}

TEST(ConsoleTerminal, CtrlCAtTheNamePromptEndsALocalGame) {
  PtyTerminal term;
  ASSERT_NO_FATAL_FAILURE(StartLocal(term));
  ASSERT_TRUE(PtyWaitForText(term, "Enter your name -=> ? ")) << PtyScreenDump(term);
  ASSERT_TRUE(PtyType(term, "\x03"));
  ASSERT_TRUE(PtyWaitForExit(term)) << PtyScreenDump(term);
  EXPECT_EQ(PtyExitCode(term), 0);
}

// SIGHUP and SIGTERM end a local game through its goodbye: the terminal is
// put back, and the last screen's text stays on it.
TEST(ConsoleTerminal, SignalsEndALocalGameWithTheTerminalPutBack) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    PtyTerminal term;
    ASSERT_NO_FATAL_FAILURE(StartLocalAtMenu(term));
    kill(term.Pid, signal);
    ASSERT_TRUE(PtyWaitForExit(term)) << PtyScreenDump(term);
    EXPECT_EQ(PtyExitCode(term), 0);
    EXPECT_FALSE(term.AltScreen);
    ASSERT_TRUE(term.SettingsValid);
    EXPECT_NE(term.Settings.c_lflag & ICANON, 0u);
    EXPECT_TRUE(PtyScreenShows(term, "You leave today with $")) << PtyScreenDump(term);
    EXPECT_TRUE(PtyScreenShows(term, "Closing the Torvanix door")) << PtyScreenDump(term);
    EXPECT_FALSE(PtyScreenShows(term, "play again"));
  }
}

TEST(ConsoleTerminal, TheBottomRightCellIsDrawn) {
  PtyTerminal term;
  ASSERT_NO_FATAL_FAILURE(StartLocalAtMenu(term));
  ASSERT_TRUE(PtyWaitFor(term, [&] { return PtyCellAt(term, 25, 80).Text == "█"; }))
      << "row 25 is: " << PtyRowText(term, 25);
  PtyType(term, "Q");
  EXPECT_TRUE(PtyWaitForExit(term));
}

// What the terminal gets from now until it has got the text (ten seconds at
// most), read straight from the door's side.
std::string RawUntil(PtyTerminal& term, const std::string& text) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{term.MasterFd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(term.MasterFd, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

// The console sends only the cells that changed, and a colour only when it
// changes: a letter typed at a prompt comes back as at most one colour and
// the letter, the next ones in that colour as their letters alone. (Should
// the minutes field step down meanwhile, its update is in the stream too,
// and the keys are typed again.)
TEST(ConsoleTerminal, AnEchoedKeyIsItsCharacterAlone) {
  PtyTerminal term;
  ASSERT_NO_FATAL_FAILURE(StartLocal(term));
  ASSERT_TRUE(PtyWaitForText(term, "Enter your name -=> ? ")) << PtyScreenDump(term);
  PtyPumpFor(term, std::chrono::milliseconds(200));
  std::string first;
  std::string rest;
  for (int attempt = 0; attempt < 3; ++attempt) {
    PtyType(term, "a");
    first = RawUntil(term, "a");
    PtyType(term, "b");
    rest = RawUntil(term, "b");
    PtyType(term, "c");
    rest += RawUntil(term, "c");
    if ((first + rest).find("\x1b[25;") == std::string::npos) break;
  }
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(), 'a');
  const std::string colour = first.substr(0, first.size() - 1);
  EXPECT_TRUE(colour.empty() || (colour.rfind("\x1b[", 0) == 0 && colour.back() == 'm' &&
                                 colour.find('\x1b', 1) == std::string::npos))
      << colour;
  EXPECT_EQ(rest, "bc");
}

// On 80 x 24 the status area keeps the bottom two rows and a note says what
// the console wants; the window gives up its top rows.
TEST(ConsoleTerminal, ASmallTerminalKeepsTheStatusArea) {
  PtyTerminal term;
  PtyOptions options;
  options.Rows = 24;
  ASSERT_NO_FATAL_FAILURE(StartLocalAtMenu(term, options));
  ASSERT_TRUE(PtyWaitFor(term, [&] {
    return PtyRowText(term, 24).find("Sec<N/A>") != std::string::npos;
  })) << PtyScreenDump(term);
  EXPECT_NE(PtyRowText(term, 23).find("Tester"), std::string::npos) << PtyScreenDump(term);
  EXPECT_NE(PtyRowText(term, 1).find("wants 80 x 25"), std::string::npos) << PtyScreenDump(term);
  PtyType(term, "Q");
  EXPECT_TRUE(PtyWaitForExit(term));
}

// The cursor, editing and function keys as the terminal sends them in the
// keypad mode the console set: each is one key that no menu choice takes.
// Read as their bytes, Down would be B (begin), Right C (the jackpots) and
// F2 Q (quit); after them all, I still shows the instructions.
TEST(ConsoleTerminal, SpecialKeysAreNoMenuChoice) {
  PtyTerminal term;
  PtyOptions options;
  options.FilesToCopy = {std::string(TORVANIX_DATA_DIR) + "/TORVANIX.INS"};
  ASSERT_NO_FATAL_FAILURE(StartLocalAtMenu(term, options));
  const auto function = [](int n) { return static_cast<VTermKey>(VTERM_KEY_FUNCTION(n)); };
  const VTermKey keys[] = {VTERM_KEY_DOWN,   VTERM_KEY_RIGHT,    VTERM_KEY_UP,  VTERM_KEY_LEFT,
                           VTERM_KEY_HOME,   VTERM_KEY_END,      VTERM_KEY_INS, VTERM_KEY_DEL,
                           VTERM_KEY_PAGEUP, VTERM_KEY_PAGEDOWN, function(1),   function(2),
                           function(3),      function(4)};
  for (const VTermKey key : keys) ASSERT_TRUE(PtyPressKey(term, key));
  ASSERT_TRUE(PtyType(term, "I"));
  EXPECT_TRUE(PtyWaitForText(term, " to end.")) << PtyScreenDump(term);
}

// A window resized during the game: the console is drawn again for its new
// size, the status area on its bottom rows and the note over a small one.
TEST(ConsoleTerminal, AResizedTerminalIsDrawnForItsNewSize) {
  PtyTerminal term;
  ASSERT_NO_FATAL_FAILURE(StartLocalAtMenu(term));
  const auto statusOn = [&](int row) {
    return PtyRowText(term, row).find("Sec<N/A>") != std::string::npos;
  };
  const auto noted = [&] { return PtyRowText(term, 1).find("wants 80 x 25") != std::string::npos; };
  ASSERT_TRUE(PtyResize(term, 24));
  EXPECT_TRUE(PtyWaitFor(term, [&] { return statusOn(24) && noted(); })) << PtyScreenDump(term);
  ASSERT_TRUE(PtyResize(term, 25));
  EXPECT_TRUE(PtyWaitFor(term, [&] { return statusOn(25) && !noted(); })) << PtyScreenDump(term);
  PtyType(term, "Q");
  EXPECT_TRUE(PtyWaitForExit(term));
}

// A caller on a socket, answering the title with spaces.
struct SocketCaller {
  int Fd = -1;
  std::string Received;
  void Pump() {
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    char chunk[4096];
    const ssize_t n = read(Fd, chunk, sizeof chunk);
    if (n > 0) Received.append(chunk, static_cast<size_t>(n));
  }
  bool AtMenu() const { return Received.find("Choice -=> ") != std::string::npos; }
};

std::string DoorSys(const std::string& name) {
  return "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\n" + name +
         "\r\nTOWN\r\n\r\n\r\n\r\n20\r\n1\r\n01-01-2026\r\n1800\r\n30\r\nGR\r\n";
}

// The caller's end of a socket pair stays with the test; the door's end is
// inherited by the doors.
int DoorEndOf(int pair[2]) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  fcntl(pair[1], F_SETFD, 0);
  return pair[1];
}

// Two doors started from one terminal, each with a caller on a socket and
// CONSOLE=YES: the first draws the console and holds the terminal; the
// second, started once the first's menu is up, runs headless (it never
// draws its caller's name there), and both calls play.
TEST(ConsoleTerminal, TwoDoorsOnOneTerminalDrawOneConsole) {
  char pattern[] = "/tmp/torvanix-two-XXXXXX";
  const std::string files = mkdtemp(pattern);
  std::ofstream(files + "/TORVANIX.cfg")
      << "BBSNAME=The Board\r\nDOORTIME=30\r\nHOWHARD=EASY\r\nCONSOLE=YES\r\n";
  std::ofstream(files + "/ONE.DOOR.SYS") << DoorSys("Ann Lee");
  std::ofstream(files + "/TWO.DOOR.SYS") << DoorSys("Bob Ray");
  int first[2], second[2];
  const int a = DoorEndOf(first), b = DoorEndOf(second);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const std::string door = TORVANIX_BINARY;
  const std::string script = door + " ONE.DOOR.SYS <&" + std::to_string(a) + " >&" +
                             std::to_string(a) + " & until [ -e go ]; do sleep 0.05; done; " +
                             door + " TWO.DOOR.SYS <&" + std::to_string(b) + " >&" +
                             std::to_string(b) + "; wait";
  PtyTerminal term;
  PtyOptions options;
  options.Binary = "/bin/sh";
  options.Arguments = {"-c", script};
  options.FilesToCopy = {files + "/TORVANIX.cfg", files + "/ONE.DOOR.SYS", files + "/TWO.DOOR.SYS"};
  std::string error;
  ASSERT_TRUE(PtyStart(term, options, error)) << error;
  close(a);
  close(b);
  SocketCaller ann{first[0], ""}, bob{second[0], ""};
  const auto playUntilMenu = [&term](SocketCaller& caller) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!caller.AtMenu() && std::chrono::steady_clock::now() < end) {
      caller.Pump();
      if (!caller.AtMenu()) (void)!write(caller.Fd, " ", 1);
      PtyPumpFor(term, std::chrono::milliseconds(50));
    }
    return caller.AtMenu();
  };
  ASSERT_TRUE(playUntilMenu(ann)) << ann.Received;
  ASSERT_TRUE(PtyWaitForText(term, "Ann Lee")) << PtyScreenDump(term);
  std::ofstream(term.Directory + "/go");
  ASSERT_TRUE(playUntilMenu(bob)) << bob.Received;
  PtyPumpFor(term, std::chrono::milliseconds(300));
  EXPECT_TRUE(PtyScreenShows(term, "Ann Lee")) << PtyScreenDump(term);
  EXPECT_FALSE(PtyScreenShows(term, "Bob Ray")) << PtyScreenDump(term);
  for (SocketCaller* caller : {&ann, &bob}) (void)!write(caller->Fd, "Q", 1);
  EXPECT_TRUE(PtyWaitForExit(term)) << PtyScreenDump(term);
  for (SocketCaller* caller : {&ann, &bob}) {
    caller->Pump();
    EXPECT_NE(caller->Received.find("Closing the "), std::string::npos);
    close(caller->Fd);
  }
  std::filesystem::remove_all(files);
}

}  // namespace
}  // namespace torvanix::test
