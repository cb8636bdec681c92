// Terminal output: the bytes each operation sends to ANSI, mono and local
// callers, and the cells it leaves in screen memory.
#include <functional>

#include "door/door.h"
#include "door/output.h"
#include "drivers/port.h"
#include "drivers/screen.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

enum class Caller { Ansi, Mono, Local };

// Action runs on a freshly reset door after Become, and Expected must equal every byte sent from
// then on; an empty Expected means nothing may be sent.
struct SendCase {
  const char* Name;
  Caller Who;
  std::function<void()> Action;
  std::string Expected;
};

class OutputTest : public DoorTest {
 protected:
  // Entry 10 is TRUE for the local caller as well, so a local case that sends nothing does so
  // because the run is local, not because the ANSI flag is missing.
  void Become(Caller who) {
    if (who == Caller::Local) {
      Call.LocalRun = true;
      Call.Lines[10] = "TRUE";
      PortOpen(0, 0, 0, 0, 0, 0);
    } else {
      ConnectCaller(who == Caller::Ansi);
    }
  }
};

TEST_F(OutputTest, BytesSentToEachKindOfCaller) {
  const std::string white = E + "[1;37;40m";
  // Mono callers get the text without colour codes, but MoveCursor still sends them its escape
  // sequence, and ClearScreen sends three line feeds in place of the erase codes. Local runs get
  // no bytes at all.
  const SendCase cases[] = {
      {"white to ansi", Caller::Ansi, [] { PrintWhite("Hi"); }, white + "Hi"},
      {"white to mono", Caller::Mono, [] { PrintWhite("Hi"); }, "Hi"},
      {"white in a local run", Caller::Local, [] { PrintWhite("Hi"); }, ""},
      {"blinking red", Caller::Ansi,
       [] {
         // Blink adds the 5 to the colour sequence. The one after the text begins with 0, which
         // turns blink off, and then has to restate bold red on black because 0 clears those too.
         Output.BlinkNext = true;
         PrintRed("!");
       },
       E + "[1;5;31;40m!" + E + "[0;1;31;40m"},
      {"blinking red to mono", Caller::Mono,
       [] {
         Output.BlinkNext = true;
         PrintRed("!");
       },
       "!"},
      {"new line discards its text", Caller::Ansi, [] { NewLine(); }, "\n\r" + white},
      {"new line to mono", Caller::Mono, [] { NewLine(); }, "\n\r"},
      {"clear screen", Caller::Ansi, [] { ClearScreen(); },
       white + E + "[2J" + E + "[H" + E + "[0;30;40m"},
      {"clear screen to mono", Caller::Mono, [] { ClearScreen(); }, "\n\n\n"},
      {"cursor to ansi", Caller::Ansi, [] { MoveCursor(12, 1); }, E + "[12;1H"},
      {"cursor to mono", Caller::Mono, [] { MoveCursor(12, 1); }, E + "[12;1H"},
      {"cursor in a local run", Caller::Local, [] { MoveCursor(12, 1); }, ""},
      {"hide cursor", Caller::Ansi, [] { HideCursor(); }, E + "[?25l" + E + "[5h"},
      {"yellow on white leaves yellow", Caller::Ansi, [] { PrintYellowOnWhite("Z"); },
       E + "[1;33;47mZ" + E + "[1;33;40m"},
      {"erase last char", Caller::Mono, [] { EraseLastChar(); }, "\b \b"},
      {"pad to centre an empty text", Caller::Mono, [] { PadToCenter(""); }, std::string(39, ' ')},
      {"pad a full line", Caller::Mono, [] { PadToCenter(std::string(79, 'x')); }, ""},
      {"press enter prompt", Caller::Ansi, [] { PressEnterPrompt(); },
       white + "Press " + E + "[1;32;40m[" + E + "[1;33;40mEnter" + E + "[1;32;40m]" + E +
           "[1;36;40m to continue..."},
      {"direct colours with the caller's own sgr", Caller::Ansi,
       [] {
         // The pending 34;46 is used for the colours in both sequences. Foreground 17 is 16 plus
         // colour 1, and the blink it asks for shows as the 5 before the text, gone from the
         // sequence after it.
         Output.PendingSgr = "34;46";
         std::string light = "\xdb";
         PrintInColor(light, 17, 3);
       },
       E + "[0;5;34;46m\xdb" + E + "[0;34;46m"},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    Become(c.Who);
    c.Action();
    EXPECT_EQ(TakeSent(), c.Expected);
    // Prefix, colour override and blink each serve one print; any left set would spill into the
    // next one.
    EXPECT_TRUE(Output.PendingPrefix.empty());
    EXPECT_TRUE(Output.PendingSgr.empty());
    EXPECT_FALSE(Output.BlinkNext);
  }
}

TEST_F(OutputTest, AnsiFlagMustBeExactlyTrue) {
  for (const char* flag : {"True", "true", "TRUE ", ""}) {
    SCOPED_TRACE(flag);
    ConnectCaller(true);
    // Overwrites the flag after connecting, so the line is that of an ANSI caller and only the
    // flag's spelling differs.
    Call.Lines[10] = flag;
    PrintWhite("Hi");
    EXPECT_EQ(TakeSent(), "Hi");
  }
}

TEST_F(OutputTest, PrintEmptiesTheCallersVariable) {
  ConnectCaller();
  std::string text = "abc";
  PrintCyan(text);
  EXPECT_TRUE(text.empty());
  text = "abc";
  NewLine(text);
  EXPECT_TRUE(text.empty());
  // The second "abc" is missing here: NewLine empties its argument but sends only the line break
  // and the white colour.
  EXPECT_EQ(TakeSent(), E + "[1;36;40mabc\n\r" + E + "[1;37;40m");
  EXPECT_EQ(ScreenText(1, 1, 4), "abc ");
}

struct CellCase {
  const char* Name;
  std::function<void()> Action;
  // Text-mode attribute: the low four bits are the foreground, the next three the background and
  // the top bit blink. So 0x8C is blink (0x80) with bright red (0x0C) on black.
  uint8_t Attr;
};

TEST_F(OutputTest, LocalColoursInScreenMemory) {
  const CellCase cases[] = {
      {"white", [] { PrintWhite("X"); }, 0x0F},
      {"yellow", [] { PrintYellow("X"); }, 0x0E},
      {"blinking red",
       [] {
         Output.BlinkNext = true;
         PrintRed("X");
       },
       0x8C},
      {"white on blue", [] { PrintWhiteOnBlue("X"); }, 0x1F},
      {"blue on white", [] { PrintBlueOnWhite("X"); }, 0x71},
      {"red on white", [] { PrintRedOnWhite("X"); }, 0x74},
      {"grey on white", [] { PrintGreyOnWhite("X"); }, 0x78},
      {"black on white", [] { PrintBlackOnWhite("X"); }, 0x70},
      {"white on white", [] { PrintWhiteOnWhite("X"); }, 0x7F},
      {"yellow on white", [] { PrintYellowOnWhite("X"); }, 0x7E},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The cases share one cell with no reset between them; as no two expect the same attribute, a
    // stale one cannot pass.
    ScreenMoveCursor(5, 10);
    c.Action();
    EXPECT_EQ(ScreenText(5, 10, 1), "X");
    EXPECT_EQ(ScreenAttrAt(5, 10), c.Attr);
  }
  PrintYellowOnWhite("Z");
  EXPECT_EQ(Screen.Attr, 0x0E);  // the local colour, too, is left yellow on black
}

TEST_F(OutputTest, ClearScreenKeepsTheStatusAreaAndCountsNoLines) {
  // Row 24 lies outside the window of rows 1 to 23, so the clear must leave it alone.
  ScreenWrite(24, 1, "status", 79);
  ScreenSetWindow(1, 23);
  PrintWhite("text");
  Output.LineCount = 7;
  ClearScreen();
  EXPECT_EQ(ScreenText(1, 1, 4), "    ");
  EXPECT_EQ(ScreenText(24, 1, 6), "status");
  EXPECT_EQ(Output.LineCount, 0);
  EXPECT_EQ(Screen.CursorRow, 1);
  EXPECT_EQ(Screen.CursorColumn, 1);
  EXPECT_EQ(Screen.Attr, 0x00);  // black on black until the next colour
}

TEST_F(OutputTest, Centring) {
  struct Case {
    int Length;
    int Column;  // CenterCursor's column
    int Centre;  // CenterColumn's result
  };
  // Centre is 39 less half the length, rounded down: 20 gives 29, 77 gives 1, 78 gives 0 and 80
  // gives -1. CenterCursor holds the column at 1 where that falls below it.
  const Case cases[] = {{0, 39, 39}, {20, 29, 29}, {77, 1, 1}, {78, 1, 0}, {80, 1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Length);
    Output.TextBuffer = std::string(static_cast<size_t>(c.Length), 'x');
    CenterCursor(12);
    EXPECT_EQ(Screen.CursorRow, 12);
    EXPECT_EQ(Screen.CursorColumn, c.Column);
    int centre = 0;
    // Measures the same buffer again, so CenterCursor must not empty it as the print calls do, or
    // every length would give 39.
    CenterColumn(Output.TextBuffer, centre);
    EXPECT_EQ(centre, c.Centre);
  }
}

TEST_F(OutputTest, EraseLastCharBlanksTheCellBehindTheCursor) {
  PrintWhite("ab");
  // The cursor stands at column 3 after "ab"; the erase steps back to 2 and blanks the "b" there.
  EraseLastChar();
  EXPECT_EQ(ScreenText(1, 1, 2), "a ");
  EXPECT_EQ(Screen.CursorColumn, 2);
}

}  // namespace
}  // namespace torvanix::test
