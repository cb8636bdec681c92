// The drivers: screen memory and ScreenWrite, the clock across midnight,
// files matched without regard to case, run-time errors and their causes,
// CP437 glyphs, local key codes and the local keyboard's bytes made keys.
#include <curses.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <tuple>

#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/cp437.h"
#include "drivers/files.h"
#include "drivers/process.h"
#include "drivers/screen.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

class ScreenTest : public DoorTest {};

// The row and the column are each forced into 1 to 25 and 1 to 80, so 30 becomes 25, 90 becomes 80
// and 0 becomes 1. The text then runs on from that cell.
TEST_F(ScreenTest, ScreenWriteClampsAndContinuesOnTheNextRow) {
  struct Case {
    const char* Name;
    int Row, Column;
    std::string Text;
    // The cell where the first character must land. The loop checks this cell alone, and where the
    // rest of a text goes is checked after it.
    int ExpectRow, ExpectColumn;
  };
  const Case cases[] = {
      {"bottom row exactly", 25, 1, std::string(80, 'z'), 25, 1},
      {"row past the screen", 30, 5, "abc", 25, 5},
      {"column past the row", 3, 90, "abc", 3, 80},
      {"row and column 0", 0, 0, "abc", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Three of the cases write the same "abc", so a cell left over from an earlier pass could hide
    // a write that went astray.
    ScreenReset();
    ScreenMoveCursor(7, 9);
    ScreenWrite(c.Row, c.Column, c.Text, 79);
    EXPECT_EQ(ScreenText(c.ExpectRow, c.ExpectColumn, 1), c.Text.substr(0, 1));
    EXPECT_EQ(ScreenAttrAt(c.ExpectRow, c.ExpectColumn), 79);
    // ScreenWrite draws beside the print position: the cursor stays at 7, 9, and the print colour
    // stays 7 although the text was written in 79.
    EXPECT_EQ(Screen.CursorRow, 7);
    EXPECT_EQ(Screen.CursorColumn, 9);
    EXPECT_EQ(Screen.Attr, 7);
  }
  ScreenReset();
  // Column 90 is taken as 80, so "a" fills the last cell of row 3 and "bc" goes on at the start of
  // row 4.
  ScreenWrite(3, 90, "abc", 79);
  EXPECT_EQ(ScreenText(4, 1, 2), "bc");
  // "x" and "y" fill columns 79 and 80 of the bottom row. "z" has no cell left and is dropped, and
  // the screen does not scroll to make room for it.
  ScreenWrite(25, 79, "xyz", 79);  // past the last cell nothing is written
  EXPECT_EQ(ScreenText(25, 79, 2), "xy");
}

TEST_F(ScreenTest, PrintWrapsAtColumn80AndScrollsInsideTheWindow) {
  // Rows 24 and 25 stay outside the window, so the "status" text on row 24 shows whether a scroll
  // reaches below it.
  ScreenSetWindow(1, 23);
  ScreenWrite(24, 1, "status", 79);
  ScreenWrite(1, 1, "first", 7);
  // From column 78, "abc" fills the row up to column 80 and "d" needs a new one. Row 23 is the
  // window's last, so the window moves up: "abc" ends on row 22, "d" starts row 23, and the
  // "first" on row 1 is pushed out.
  ScreenMoveCursor(23, 78);
  ScreenPrint("abcd");
  EXPECT_EQ(ScreenText(22, 78, 3), "abc");  // row 23 scrolled up by one
  EXPECT_EQ(ScreenText(23, 1, 2), "d ");
  EXPECT_EQ(ScreenText(24, 1, 6), "status");
  EXPECT_NE(ScreenText(1, 1, 5), "first");
  // A line that ends exactly in column 80 must not cost an extra row. The cursor stays on row 10
  // until more is printed, and the new line then goes to row 11, not 12.
  ScreenMoveCursor(10, 80);
  ScreenPrint("x");  // the last column leaves the wrap pending, no scroll yet
  EXPECT_EQ(Screen.CursorRow, 10);
  ScreenNewLine();
  EXPECT_EQ(Screen.CursorRow, 11);
  EXPECT_EQ(Screen.CursorColumn, 1);
}

TEST_F(ScreenTest, ClearWindowUsesThePrintColour) {
  // An attribute is background times 16 plus foreground: 1 * 16 + 15 = 31, the 0x1F expected
  // below. Row 24 lies outside the window and keeps its 7.
  ScreenSetColour(15, 1);
  ScreenSetWindow(1, 23);
  ScreenClearWindow();
  EXPECT_EQ(ScreenAttrAt(23, 80), 0x1F);
  EXPECT_EQ(ScreenAttrAt(24, 1), 7);
  EXPECT_EQ(Screen.CursorRow, 1);
}

// ClockNow counts seconds from the midnight before the start and does not fall back to 0 at the
// next one, so a deadline can be compared across midnight. Here 86399.5 + 61 = 86460.5, which is
// 60.5 seconds into the new day: the date moves on, and the time drops the fraction and reads
// 00:01:00.
TEST(Clock, CountsOnPastMidnightWhileTheDateIsReal) {
  ClockUseTest(2026, 12, 31, 86399.5);
  EXPECT_DOUBLE_EQ(ClockNow(), 86399.5);
  EXPECT_EQ(ClockDate(), "12-31-2026");
  EXPECT_EQ(ClockTime(), "23:59:59");
  ClockAdvance(61);
  EXPECT_DOUBLE_EQ(ClockNow(), 86460.5);
  EXPECT_EQ(ClockDate(), "01-01-2027");
  EXPECT_EQ(ClockTime(), "00:01:00");
  // Year times 100 plus month: 2027 * 100 + 1.
  EXPECT_EQ(ClockMonthNumber(), 202701);
  // On the test clock a sleep moves the time on by what was asked. The sum is of doubles, hence
  // the small tolerance.
  ClockSleep(0.1);
  EXPECT_NEAR(ClockNow(), 86460.6, 1e-9);
  // The choice of clock outlives the test, and no fixture is used here, so the test itself puts
  // the real clock back.
  ClockUseReal();
}

TEST(Clock, CivilDates) {
  // The dates stand where leap years matter: 2000 has a 29 February, while in 2100 the first of
  // March follows the 28th.
  for (const auto& [y, m, d] :
       {std::tuple{1970, 1, 1}, {2000, 2, 29}, {2026, 12, 23}, {2100, 3, 1}}) {
    int year = 0, month = 0, day = 0;
    CivilFromDays(DaysFromCivil(y, m, d), year, month, day);
    EXPECT_EQ(std::tuple(year, month, day), std::tuple(y, m, d));
  }
  // The round trips would also pass if both functions were off by the same number of days. This
  // pins the count: 1 January 1970 is day 0.
  EXPECT_EQ(DaysFromCivil(1970, 1, 2), 1);
}

class FilesTest : public DoorTest {};

TEST_F(FilesTest, NamesMatchWithoutRegardToCase) {
  std::filesystem::create_directories("Node1/Drop");
  WriteFile("Node1/Drop/door.sys", "x");
  // Folder names are matched as well as the file's name, and the answer carries the spelling found
  // on disk. Backslashes count as separators, and for a new file only the last part stays as the
  // caller wrote it.
  EXPECT_EQ(FileResolve("NODE1/DROP/DOOR.SYS"), "Node1/Drop/door.sys");
  EXPECT_EQ(FileResolve("node1\\drop\\Door.Sys"), "Node1/Drop/door.sys");
  EXPECT_EQ(FileResolve("NODE1/DROP/NEW.TXT"), "Node1/Drop/NEW.TXT");  // new: as written
  EXPECT_TRUE(FileExists("NODE1/drop/DOOR.sys"));
  const std::string absolute = std::filesystem::current_path().string() + "/NODE1/DROP/DOOR.SYS";
  EXPECT_EQ(FileResolve(absolute),
            std::filesystem::current_path().string() + "/Node1/Drop/door.sys");
}

// CR LF is one line end, and a lone CR or LF is one too. A last line without an end still counts,
// an empty line is kept, and the byte 0x1A ends the text, so the "c" after it is not read.
TEST_F(FilesTest, TextLinesWithEveryLineEnd) {
  struct Case {
    std::string Bytes;
    std::vector<std::string> Lines;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"a\r\nb\x1a"
       "c\r\n",
       {"a", "b"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    WriteFile("t.txt", c.Bytes);
    // Written in small letters and read in capitals, so the read has to find the file without
    // regard to case.
    EXPECT_EQ(TextFileRead("T.TXT"), c.Lines);
  }
}

TEST_F(FilesTest, WritesWithCrLfAndRaisesRunTimeErrors) {
  TextFileAppendLine("log.txt", "one");
  // The other spelling must reach the same file: a second file would leave "one" alone in log.txt.
  TextFileAppendLine("LOG.TXT", "two");
  EXPECT_EQ(ReadFile("log.txt"), "one\r\ntwo\r\n");
  TextFileWriteLines("out.txt", {"x", "", "y"});
  EXPECT_EQ(ReadFile("out.txt"), "x\r\n\r\ny\r\n");
  FileTouch("empty.txt");
  EXPECT_EQ(ReadFile("empty.txt"), "");
  // Touching creates a file that is not there, but must leave the contents of one that is.
  FileTouch("out.txt");
  EXPECT_EQ(ReadFile("out.txt"), "x\r\n\r\ny\r\n");
  // Gives the code of the run-time error a step raises, or 0 when it raises none, so a step that
  // quietly succeeds fails the comparison.
  auto code = [](auto step) {
    try {
      step();
    } catch (const RunTimeError& error) {
      return error.Code;
    }
    return 0;
  };
  EXPECT_EQ(code([] { TextFileRead("missing.txt"); }), 53);
  EXPECT_EQ(code([] { FileTouch("no/such/dir/file.txt"); }), 53);
  // log.txt, written at the start of this test, is a file, so a path through it fails as "not a
  // directory" (76). A folder that does not exist gives 53, as a missing file does.
  EXPECT_EQ(code([] { FileTouch("log.txt/inside"); }), 76);
}

// What a failed call raises: the code its errno stands for, the errno and
// path kept, and the cause as the log shows it. A raise with no failed call
// has no cause.
TEST(RunTimeErrors, AFailedCallKeepsItsErrnoAndPathAsTheCause) {
  struct Case {
    const char* Name;
    std::function<void()> Raise;
    int Code;
    int Errno;
    std::string Cause;
  };
  // Several errnos share one code: a full disk and a quota are both 61, no permission and a
  // read-only disk both 70. RaiseWriteError gives 61 even with errno 0, but then there is no
  // cause, although a path was passed.
  const Case cases[] = {
      {"a full disk", [] { RaiseSystemError(ENOSPC, "TORVANIX.PLY"); }, 61, ENOSPC,
       "TORVANIX.PLY: No space left on device"},
      {"a quota", [] { RaiseSystemError(EDQUOT, "TORVANIX.PLY"); }, 61, EDQUOT,
       "TORVANIX.PLY: Disk quota exceeded"},
      {"a missing file", [] { RaiseSystemError(ENOENT, "SLOTS.ANS"); }, 53, ENOENT,
       "SLOTS.ANS: No such file or directory"},
      {"a file taken for a folder", [] { RaiseSystemError(ENOTDIR, "LOG/X"); }, 76, ENOTDIR,
       "LOG/X: Not a directory"},
      {"no permission", [] { RaiseSystemError(EACCES, "DOOR.SYS"); }, 70, EACCES,
       "DOOR.SYS: Permission denied"},
      {"a read-only disk", [] { RaiseSystemError(EROFS, "DOOR.SYS"); }, 70, EROFS,
       "DOOR.SYS: Read-only file system"},
      {"a device error", [] { RaiseSystemError(EIO, "/dev/ttyS0"); }, 57, EIO,
       "/dev/ttyS0: Input/output error"},
      {"a name too long", [] { RaiseSystemError(ENAMETOOLONG, "X"); }, 64, ENAMETOOLONG,
       "X: File name too long"},
      {"a descriptor not open", [] { RaiseSystemError(EBADF, "FD:9"); }, 52, EBADF,
       "FD:9: Bad file descriptor"},
      {"a device not there", [] { RaiseSystemError(ENXIO, "/dev/ttyS9"); }, 71, ENXIO,
       "/dev/ttyS9: No such device or address"},
      {"any other errno, and no path", [] { RaiseSystemError(EMFILE, ""); }, 75, EMFILE,
       "Too many open files"},
      {"a code of its own beside the errno",
       [] { RaiseRunTimeError(ErrorCode::DeviceIo, ENOTTY, "/dev/null"); }, 57, ENOTTY,
       "/dev/null: Inappropriate ioctl for device"},
      {"a write past the size limit", [] { RaiseWriteError(EFBIG, "TORVANIX.DAT"); }, 61, EFBIG,
       "TORVANIX.DAT: File too large"},
      {"a write that took nothing", [] { RaiseWriteError(0, "TORVANIX.DAT"); }, 61, 0, ""},
      {"no failed call", [] { RaiseRunTimeError(ErrorCode::BadRecordNumber); }, 63, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // New for each case, so that a case which raises nothing cannot pass on the values of the one
    // before.
    RunTimeError raised;
    try {
      c.Raise();
    } catch (const RunTimeError& error) {
      raised = error;
    }
    EXPECT_EQ(raised.Code, c.Code);
    EXPECT_EQ(raised.Errno, c.Errno);
    EXPECT_EQ(RunTimeErrorCause(raised), c.Cause);
  }
}

TEST(Cp437, GlyphsOfTheDoorsCharacters) {
  const std::pair<int, char32_t> cases[] = {
      {3, U'\u2665'},   {4, U'\u2666'},   {5, U'\u2663'},   {6, U'\u2660'},   {205, U'\u2550'},
      {234, U'\u03A9'}, {236, U'\u221E'}, {219, U'\u2588'}, {196, U'\u2500'}, {179, U'\u2502'},
      {218, U'\u250C'}, {191, U'\u2510'}, {192, U'\u2514'}, {217, U'\u2518'}, {248, U'\u00B0'},
      {249, U'\u2219'}, {250, U'\u00B7'}, {127, U'\u2302'}, {65, U'A'},       {1, U'\u263A'}};
  for (const auto& [byte, glyph] : cases) {
    EXPECT_EQ(Cp437ToUnicode(static_cast<uint8_t>(byte)), glyph) << byte;
    // Both directions are checked, so a pair fails if another byte claims the same glyph. Bytes
    // such as 1, 3 and 127 are control codes in ASCII but have pictures in CP437.
    EXPECT_EQ(UnicodeToCp437(glyph), byte) << byte;
  }
  // A character CP437 lacks gives -1, which no byte value can be mistaken for.
  EXPECT_EQ(UnicodeToCp437(U'\u4E00'), -1);
}

TEST(LocalKeys, CursesCodesBecomePcKeyCodes) {
  // Built by length, because a string made from the literal "\0" would be empty. Keys without a
  // character are this NUL and a scan code: F1 is 59, so F7 is 59 + 6 = 65.
  const std::string nul(1, '\0');
  struct Case {
    // What curses reports beside the code: OK means a character, KEY_CODE_YES one of its KEY_
    // values. The same number can mean different things under the two.
    int Status;
    unsigned Code;
    std::string Key;
  };
  const Case cases[] = {
      {OK, 'a', "a"},
      {OK, '\r', "\r"},
      {OK, 27, "\x1b"},
      {OK, 127, "\b"},
      {OK, 0xE9, "\x82"},  // é is CP437 130
      {KEY_CODE_YES, static_cast<unsigned>(KEY_F(7)), nul + char(65)},
      {KEY_CODE_YES, static_cast<unsigned>(KEY_F(10)), nul + char(68)},
      {KEY_CODE_YES, static_cast<unsigned>(KEY_F(1)), nul + char(59)},
      {KEY_CODE_YES, static_cast<unsigned>(KEY_UP), nul + char(72)},
      {KEY_CODE_YES, static_cast<unsigned>(KEY_DOWN), nul + char(80)},
      {KEY_CODE_YES, static_cast<unsigned>(KEY_LEFT), nul + char(75)},
      {KEY_CODE_YES, static_cast<unsigned>(KEY_RIGHT), nul + char(77)},
      {KEY_CODE_YES, static_cast<unsigned>(KEY_HOME), nul + char(71)},
      {KEY_CODE_YES, static_cast<unsigned>(KEY_END), nul + char(79)},
      {KEY_CODE_YES, static_cast<unsigned>(KEY_PPAGE), nul + char(73)},
      {KEY_CODE_YES, static_cast<unsigned>(KEY_NPAGE), nul + char(81)},
      {KEY_CODE_YES, static_cast<unsigned>(KEY_IC), nul + char(82)},
      {KEY_CODE_YES, static_cast<unsigned>(KEY_DC), nul + char(83)},
      {KEY_CODE_YES, static_cast<unsigned>(KEY_BACKSPACE), "\b"},
      {KEY_CODE_YES, static_cast<unsigned>(KEY_ENTER), "\r"},
      {KEY_CODE_YES, static_cast<unsigned>(KEY_MOUSE), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConsoleKeyFromCurses(c.Status, c.Code), c.Key) << c.Code;
  }
}

// A terminal's key sequences as ncurses's key_defined() answers for them:
// the code of a whole one, -1 for the start of a longer one, 0 for none.
struct TableKey {
  std::string_view Bytes;
  int Code;
};
constexpr TableKey TableKeys[] = {
    {"\x1bOA", KEY_UP},    {"\x1bOB", KEY_DOWN},    {"\x1bOP", KEY_F(1)},  {"\x1b[21~", KEY_F(10)},
    {"\x1bOM", KEY_ENTER}, {"\x7f", KEY_BACKSPACE}, {"\x1b[1;2A", KEY_SR},
};

int TableLookup(const char* bytes) {
  // The run ends at its first NUL, so "\x1b\0" would look like a lone escape here. The decoder has
  // to notice the NUL itself, which one of the cases below checks.
  const std::string_view run(bytes);
  for (const TableKey& key : TableKeys) {
    // Longer sequences are looked for first, and only strictly longer ones count: "\x1b[2" begins
    // F10's "\x1b[21~" and gives -1, while "\x1bOA" passes on to the exact match below.
    if (key.Bytes.size() > run.size() && key.Bytes.substr(0, run.size()) == run) return -1;
  }
  for (const TableKey& key : TableKeys) {
    if (key.Bytes == run) return key.Code;
  }
  return 0;
}

ConsoleKeyTable Table() {
  ConsoleKeyTable table;
  table.Lookup = TableLookup;
  // Marks the first byte of each sequence, here the escape and 0x7F. The cast keeps the index from
  // going negative where char is signed.
  for (const TableKey& key : TableKeys) table.StartsKey[static_cast<uint8_t>(key.Bytes[0])] = true;
  return table;
}

TEST(LocalKeys, TheTerminalsBytesBecomeOneKeyAtATime) {
  const std::string nul(1, '\0');
  struct Case {
    const char* Name;
    std::string Bytes;
    // True when the wait for the rest of a sequence has run out, so an escape must be taken as the
    // ESC key.
    bool RestOverdue;
    std::string Key;
    // How many bytes to take off the front. 0 with bytes present means more are needed; a count
    // with an empty Key means those bytes are dropped.
    size_t Used;
    // Set only for an unfinished key sequence; a UTF-8 character that has just begun also uses 0
    // bytes but leaves this false.
    bool SequenceBegun;
  };
  // When a sequence breaks off, as little as possible is lost: an overdue "\x1b[2" gives ESC and
  // leaves "[2" to be read as keys, and "\xc3" before an "a" is dropped alone. Whole but unusable
  // input, such as a surrogate or a key with no PC code, goes in one piece, so its tail is not
  // taken for typed letters.
  const Case cases[] = {
      {"a letter, the next one left", "ab", false, "a", 1, false},
      {"Enter", "\r", false, "\r", 1, false},
      {"Ctrl-C", "\x03", false, "\x03", 1, false},
      {"the terminal's backspace key", "\x7f", false, "\b", 1, false},
      {"Ctrl-H", "\b", false, "\b", 1, false},
      {"an arrow, the next key left", "\x1bOAx", false, nul + char(72), 3, false},
      {"F1", "\x1bOP", false, nul + char(59), 3, false},
      {"F10", "\x1b[21~", false, nul + char(68), 5, false},
      {"the keypad's Enter", "\x1bOM", false, "\r", 3, false},
      {"a key with no PC code, dropped whole", "\x1b[1;2Ab", false, "", 6, false},
      {"an escape alone, its rest still due", "\x1b", false, "", 0, true},
      {"a sequence begun, its rest still due", "\x1b[2", false, "", 0, true},
      {"an escape alone, its rest overdue", "\x1b", true, "\x1b", 1, false},
      {"a sequence begun, its rest overdue", "\x1b[2", true, "\x1b", 1, false},
      {"an escape no sequence goes on with", "\x1bx", false, "\x1b", 1, false},
      {"a NUL after an escape", std::string("\x1b\0", 2), false, "\x1b", 1, false},
      {"a UTF-8 letter", "\xc3\xa9x", false, "\x82", 2, false},
      {"a UTF-8 box line", "\xe2\x94\x80", false, "\xc4", 3, false},
      {"a UTF-8 letter begun", "\xc3", false, "", 0, false},
      {"a UTF-8 sign begun", "\xe2\x94", false, "", 0, false},
      {"a UTF-8 letter broken off",
       "\xc3"
       "a",
       false, "", 1, false},
      {"a stray continuation byte", "\xa9", false, "", 1, false},
      {"an overlong form", "\xe0\x80\xaf", false, "", 3, false},
      {"a surrogate", "\xed\xa0\x80", false, "", 3, false},
      {"a character CP437 lacks", "\xe4\xb8\x80", false, "", 3, false},
      {"nothing", "", false, "", 0, false},
  };
  const ConsoleKeyTable table = Table();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const ConsoleDecoded decoded = ConsoleDecodeKey(c.Bytes, table, c.RestOverdue);
    EXPECT_EQ(decoded.Key, c.Key);
    EXPECT_EQ(decoded.Used, c.Used);
    EXPECT_EQ(decoded.SequenceBegun, c.SequenceBegun);
  }
}

}  // namespace
}  // namespace torvanix::test
