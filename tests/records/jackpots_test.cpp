// The jackpot file: the defaults and the monthly reset at loading, the
// listing, and nodes rebuilding and writing the file at the same time.
#include <span>
#include <string>
#include <vector>

#include "door/door.h"
#include "drivers/clock.h"
#include "drivers/recordfile.h"
#include "drivers/screen.h"
#include "game/game.h"
#include "records/jackpots.h"
#include "tests/harness/caller.h"
#include "tests/harness/harness.h"
#include "tests/harness/screens.h"
#include "tests/records/records_testing.h"

namespace torvanix::test {
namespace {

// Checks how LoadJackpots reads, rebuilds and keeps TORVANIX.DAT and how ShowJackpots lists the
// result. A test writes a file, loads it into the shared JackpotTable, whose records count from 1,
// and compares table and file with the bytes it expects. The test clock decides what is current,
// because a record whose month is not the clock's makes the load write the file anew. The last
// test lets two nodes do this to one file at the same time.
class JackpotsTest : public DoorTest {
 protected:
  void SetUp() override { DoorTest::SetUp(); }
  static std::string CurrentFile() { return CurrentJackpotFile(); }
};

TEST_F(JackpotsTest, FirstLoadInAnEmptyDirectoryWritesSevenFreshRecords) {
  LoadJackpots();
  EXPECT_EQ(ReadFile("TORVANIX.DAT"), ReadFile(Fixture("fresh.dat")));
  for (int m = 1; m <= 7; ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(JackpotTable[m].Amount, 0);
    EXPECT_EQ(JackpotTable[m].WinnerName, Padded("No One", 30));
    EXPECT_EQ(JackpotTable[m].WinDate, "12-23-2026");
    EXPECT_EQ(JackpotTable[m].PaidOut, 0);
  }
}

TEST_F(JackpotsTest, ShortOrStaleFilesAreResetAndCurrentOnesKept) {
  const std::string current = CurrentFile();
  auto withRecord = [&current](int m, const std::string& record) {
    std::string bytes = current;
    // Record m starts at (m - 1) * 48 and holds 4 bytes of amount, 30 of name, 10 of date and 4 of
    // payout.
    bytes.replace((m - 1) * 48, 48, record);
    return bytes;
  };
  struct Case {
    const char* Name;
    std::string File;
    bool Reset;
  };
  const std::string extra = JackpotBytes(9, "Eighth", "05-05-1999", 9);
  // A file with fewer than seven whole records is reset; 100 bytes are two records of 48 and 4
  // bytes more. One record of another month, earlier or later, resets all seven. The year does not
  // count, so 12-31-2019 passes as current in December 2026. Bytes from offset 336 on, after the
  // seventh record, survive a load that keeps the file and go with one that resets it.
  const Case cases[] = {
      {"two records and part of a third", current.substr(0, 100), true},
      {"six whole records", current.substr(0, 6 * 48), true},
      {"a win of last month", withRecord(4, JackpotBytes(5, "Old", "11-30-2026", 1)), true},
      {"a win in a month yet to come", withRecord(7, JackpotBytes(5, "Ahead", "01-05-2027", 1)),
       true},
      {"a stale month drops what follows the seventh",
       withRecord(1, JackpotBytes(5, "Old", "10-01-2026", 1)) + extra, true},
      {"all of this month", current, false},
      {"the same month of an earlier year", withRecord(2, JackpotBytes(5, "Old", "12-31-2019", 1)),
       false},
      {"a record past the seventh is kept and not read", current + extra + "xyz", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile("TORVANIX.DAT", c.File);
    // Cleared so that values from the case before cannot pass for loaded ones.
    JackpotTable = {};
    LoadJackpots();
    const std::string expected = c.Reset ? ReadFile(Fixture("fresh.dat")) : c.File;
    EXPECT_EQ(ReadFile("TORVANIX.DAT"), expected);
    for (int m = 1; m <= 7; ++m) {
      // Encoding the record again compares all its fields at once with the 48 bytes on disk.
      EXPECT_EQ(EncodeJackpotRecord(JackpotTable[m]), expected.substr((m - 1) * 48, 48));
    }
  }
}

TEST_F(JackpotsTest, FieldsAreReadLittleEndianWithTheirPadding) {
  std::string file = CurrentFile();
  // Record 4 starts at offset 3 * 48 = 144. Its amount FE FF FF FF is -2, and its payout 40 42 0F
  // 00 is 0x000F4240, or 1000000. The explicit length of 4 keeps the zero byte, at which a plain C
  // string would end.
  file.replace(3 * 48, 48,
               std::string("\xFE\xFF\xFF\xFF", 4) + Padded("Ann", 30) + "12-05-2026" +
                   std::string("\x40\x42\x0F\x00", 4));
  WriteFile("TORVANIX.DAT", file);
  LoadJackpots();
  EXPECT_EQ(JackpotTable[4].Amount, -2);
  EXPECT_EQ(JackpotTable[4].WinnerName, "Ann" + std::string(27, ' '));
  EXPECT_EQ(JackpotTable[4].PaidOut, 1000000);
}

// The listing of the machine choice, with a jackpot below zero and one of
// zero, for six machines on offer and for seven with the Time machine.
TEST_F(JackpotsTest, ListingShowsTheMachinesOnOffer) {
  WriteFile("TORVANIX.DAT", CurrentFile());
  LoadJackpots();
  // Changed in the table after the load, so the file keeps its own amounts.
  JackpotTable[2].Amount = -5;
  JackpotTable[5].Amount = 0;
  for (int count : {6, 7}) {
    SCOPED_TRACE(count);
    ConnectCaller();
    TakeSent();
    const char* const names[] = {"Dollar",       "Five Dollar",    "Ten Dollar", "Twenty Dollar",
                                 "Fifty Dollar", "Hundred Dollar", "Time"};
    ShowJackpots(std::span(names).first(static_cast<size_t>(count)));
    EXPECT_SCREEN(Screen, "jackpots-listing-" + std::to_string(count));
    const std::string sent = TakeSent();
    EXPECT_TRUE(CallerSeesTheScreen(sent));
    EXPECT_NE(sent.find(E + "[0;34;47m Machine "), std::string::npos);
    // The name is sent at row 7, column 23 with its padding, 8 + 22 = 30 characters.
    EXPECT_NE(sent.find(E + "[7;23H" + E + "[1;37;40mWinner 1" + std::string(22, ' ')),
              std::string::npos);
    EXPECT_NE(sent.find(E + "[7;69H" + E + "[1;37;40m100"), std::string::npos);
  }
}

// Two nodes whose clocks stand in different months each find the other's
// file stale and rebuild it, again and again.
TEST_F(JackpotsTest, NodesRebuildingAtOnceNeverLeaveAMixedFile) {
  // Creates the file, so that a look before either node's first rebuild finds a whole one.
  LoadJackpots();
  auto rebuild = [](int node, int) {
    // Node 1 stands at 12-23-2026 and node 2 at 01-23-2027, both at noon (43200 seconds).
    ClockUseTest(2026 + node - 1, node == 1 ? 12 : 1, 23, 43200);
    LoadJackpots();
  };
  const std::string december = ReadFile(Fixture("fresh.dat"));
  std::string january;
  for (int m = 1; m <= 7; ++m) january += JackpotBytes(0, "No One", "01-23-2027", 0);
  // Just the two complete fresh files pass; a file with records of both months, a short one or an
  // empty one does not.
  auto isWhole = [&](const std::string& bytes) { return bytes == december || bytes == january; };
  EXPECT_EQ(LookWhileNodesRun(2, 300, rebuild, "TORVANIX.DAT", isWhole), -1);
}

}  // namespace
}  // namespace torvanix::test
