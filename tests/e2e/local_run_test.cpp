// A local game of the real door binary on a pseudo-terminal: the name prompt,
// the main menu (reached past the title) and the status area as the sysop
// console draws them, and quitting.
#include <gtest/gtest.h>
#include <termios.h>

#include <cstring>
#include <string>

#include "tests/e2e/pty_terminal.h"

namespace torvanix::test {
namespace {

// Palette indexes as the console's xterm shows them.
constexpr int Black = 0;
constexpr int Red = 1;
constexpr int Blue = 4;
constexpr int Grey = 7;
constexpr int BrightYellow = 11;
constexpr int BrightCyan = 14;
constexpr int BrightWhite = 15;

struct MenuItem {
  int Row;
  const char* Text;  // after the hot key and a blank
};

constexpr int MenuColumn = 24;
constexpr MenuItem MenuItems[] = {{7, "B Begin the Game"},
                                  {8, "I Instructions on playing"},
                                  {9, "C Check The Jackpots"},
                                  {10, "S See the top scores"},
                                  {11, "Q Quit to BBS"}};

class LocalRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PtyOptions options;
    options.Binary = TORVANIX_BINARY;
    options.Arguments = {"LOCAL"};
    options.FilesToCopy = {std::string(TORVANIX_DATA_DIR) + "/TORVANIX.cfg"};
    std::string error;
    ASSERT_TRUE(PtyStart(Term, options, error)) << error;
    ASSERT_TRUE(PtyWaitForText(Term, "Enter your name -=> ? ")) << PtyScreenDump(Term);
  }

  // The menu is drawn once its last cells are there: the Choice prompt, the
  // outer box's bottom right corner and the status area's second row.
  bool MenuDrawn() {
    return PtyScreenShows(Term, "Choice -=> ") &&
           PtyRowText(Term, 16).find("┘") != std::string::npos && PtyScreenShows(Term, "Sec<N/A>");
  }

  // Types the name, waits for the title's banner and skips the rest of the
  // title with the space bar, then waits for the menu.
  void LogOn(const std::string& typed) {
    ASSERT_TRUE(PtyType(Term, typed));
    ASSERT_TRUE(PtyWaitForText(Term, "Present")) << PtyScreenDump(Term);
    ASSERT_TRUE(PtyType(Term, " "));
    ASSERT_TRUE(PtyWaitFor(Term, [this] { return MenuDrawn(); })) << PtyScreenDump(Term);
  }

  // Compares as many cells from row, column as expected has glyphs.
  void ExpectTextAt(int row, int column, const std::string& expected) {
    int glyphs = 0;
    for (const char c : expected) glyphs += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_EQ(PtyTextAt(Term, row, column, glyphs), expected)
        << "at row " << row << " column " << column << ", in the row " << PtyRowText(Term, row);
  }

  // Every cell of the run in the given colours; names the cells that are not.
  void ExpectColours(int row, int column, int length, int foreground, int background) {
    std::string wrong;
    for (int c = column; c < column + length; ++c) {
      const PtyCell cell = PtyCellAt(Term, row, c);
      if (cell.Foreground == foreground && cell.Background == background) continue;
      wrong += " column " + std::to_string(c) + " is " + std::to_string(cell.Foreground) + " on " +
               std::to_string(cell.Background) + ";";
    }
    EXPECT_TRUE(wrong.empty()) << "row " << row << " should be " << foreground << " on "
                               << background << ":" << wrong;
  }

  PtyTerminal Term;
};

TEST_F(LocalRunTest, AsksForTheNameAndEchoesIt) {
  ExpectTextAt(1, 1, "Local Mode Selected:");
  ExpectTextAt(2, 1, "Enter your name -=> ? ");
  ExpectColours(1, 1, 20, BrightYellow, Black);
  EXPECT_TRUE(Term.AltScreen) << "the console takes the terminal's alternate screen";
  ASSERT_TRUE(PtyType(Term, "john"));
  EXPECT_TRUE(PtyWaitForText(Term, "Enter your name -=> ? john")) << PtyScreenDump(Term);
}

TEST_F(LocalRunTest, BackspaceFromTheTerminalEditsTheName) {
  // A real terminal's Backspace sends DEL.
  ASSERT_NO_FATAL_FAILURE(LogOn("jonn\x7f\x7fhn  SMITH\r"));
  ExpectTextAt(24, 2, "John Smith█");
}

TEST_F(LocalRunTest, MenuShowsItemsInsideThreeBoxes) {
  ASSERT_NO_FATAL_FAILURE(LogOn("john smith\r"));
  for (const MenuItem& item : MenuItems) ExpectTextAt(item.Row, MenuColumn, item.Text);
  EXPECT_NE(PtyRowText(Term, 12).find("Time Left -=> "), std::string::npos) << PtyRowText(Term, 12);
  ExpectTextAt(13, 30, "Choice -=> ");
  ExpectTextAt(4, 18, "┌");
  ExpectTextAt(4, 60, "┐");
  ExpectTextAt(16, 18, "└");
  ExpectTextAt(16, 60, "┘");
  ExpectTextAt(10, 18, "│ │ │");
  ExpectTextAt(10, 56, "│ │ │");
}

TEST_F(LocalRunTest, StatusAreaNamesThePlayerAndTheLink) {
  ASSERT_NO_FATAL_FAILURE(LogOn("john smith\r"));
  const std::string title = PtyRowText(Term, 24);
  ExpectTextAt(24, 1, "█John Smith");
  EXPECT_NE(title.find("Torvanix Ver. 1.0b"), std::string::npos) << title;
  EXPECT_NE(title.find("Time left -=>"), std::string::npos) << title;
  ExpectTextAt(25, 2, "<Local> <ANSI>  Sec<N/A>");
  EXPECT_NE(PtyRowText(Term, 25).find("<F10>=DOS"), std::string::npos) << PtyRowText(Term, 25);
}

TEST_F(LocalRunTest, MenuAndStatusColours) {
  ASSERT_NO_FATAL_FAILURE(LogOn("john smith\r"));
  // The hot key and its blank in black, the item's words in blue.
  for (const MenuItem& item : MenuItems) {
    ExpectColours(item.Row, MenuColumn, 2, Black, Grey);
    ExpectColours(item.Row, MenuColumn + 2, static_cast<int>(std::strlen(item.Text)) - 2, Blue,
                  Grey);
  }
  ExpectColours(13, 30, 10, BrightYellow, Grey);
  ExpectColours(24, 2, 10, BrightWhite, Red);
  ExpectColours(25, 2, 1, BrightCyan, Blue);
  ExpectColours(25, 3, 5, BrightYellow, Blue);
  ExpectColours(24, 1, 1, Red, Black);
  // A new player, who has no score yet, is drawn to the instructions.
  EXPECT_TRUE(PtyCellAt(Term, 8, 26).Blink);
  EXPECT_FALSE(PtyCellAt(Term, 8, 24).Blink);
  EXPECT_FALSE(PtyCellAt(Term, 7, 26).Blink);
  EXPECT_FALSE(PtyCellAt(Term, 9, 26).Blink);
}

class QuitKeyTest : public LocalRunTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(QuitKeyTest, QuitEndsWithCodeZeroAndTheTerminalRestored) {
  ASSERT_NO_FATAL_FAILURE(LogOn("john smith\r"));
  ASSERT_TRUE(PtyType(Term, GetParam()));
  ASSERT_TRUE(PtyWaitForExit(Term)) << PtyScreenDump(Term);
  EXPECT_EQ(PtyExitCode(Term), 0) << "wait status " << Term.WaitStatus;
  EXPECT_FALSE(Term.AltScreen) << "back on the terminal's normal screen";
  EXPECT_TRUE(Term.CursorVisible);
  ASSERT_TRUE(Term.SettingsValid);
  EXPECT_NE(Term.Settings.c_lflag & ICANON, 0u) << "line editing back on";
  EXPECT_NE(Term.Settings.c_lflag & ECHO, 0u) << "echo back on";
}

INSTANTIATE_TEST_SUITE_P(BothCases, QuitKeyTest, ::testing::Values("q", "Q"));

}  // namespace
}  // namespace torvanix::test
