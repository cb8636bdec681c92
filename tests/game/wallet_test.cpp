// The wallet of the machine in play: coins cashed out into the player's
// dollars, and the machine's jackpot copied back into its record with the
// rounding of a stored whole number.
#include <string>

#include "door/door.h"
#include "game/game.h"
#include "game/machines.h"
#include "records/jackpots.h"
#include "records/records.h"
#include "tests/harness/harness.h"
#include "tests/records/records_testing.h"

namespace torvanix::test {
namespace {

class WalletTest : public DoorTest {
 protected:
  static std::string CurrentFile() { return CurrentJackpotFile(); }
};

TEST_F(WalletTest, CashingOutTurnsCoinsIntoDollarsAtTheMachinesCoinValue) {
  struct Case {
    const char* Name;
    int Machine;
    double Left, Won;
    int32_t Score;
  };
  const Case cases[] = {
      {"Dollar, won coins poured in", 1, 5, 12, 17},
      {"Five Dollar, a fraction of a coin comes back", 2, 1.4, 0, 7},
      {"Hundred Dollar, two and a half coins", 6, 2.5, 0, 250},
      {"Dollar, a half coin rounds to even", 1, 0.5, 0, 0},
      {"Dollar, one and a half coins round to even", 1, 1.5, 0, 2},
      {"Time machine leaves the dollars", 7, 30, 4, 123},
      {"no machine chosen leaves the dollars", 0, 0, 0, 123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CurrentPlayer.Score = 123;
    Game.MachineNumber = c.Machine;
    Game.CoinsLeft = c.Left;
    Game.CoinsWon = c.Won;
    CashOut();
    EXPECT_EQ(CurrentPlayer.Score, c.Score);
    EXPECT_EQ(Game.CoinsLeft, c.Left + c.Won);
    EXPECT_EQ(Game.CoinsWon, 0);
  }
}

TEST_F(WalletTest, SavingWritesTheMachineInPlayRoundedHalvesToEven) {
  struct Case {
    const char* Name;
    double Jackpot, PaidOut;
    int32_t Amount, Paid;
  };
  const Case cases[] = {
      {"halves down to even", 2.5, 10.5, 2, 10},
      {"halves up to even", 3.5, 11.5, 4, 12},
      {"negative halves", -2.5, -1.5, -2, -2},
      {"just below a half", 2.4999, 0.50001, 2, 1},
      {"beyond the field's range", 1e12, -1e12, 2147483647, -2147483647 - 1},
  };
  const std::string longName(35, 'Z');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile("TORVANIX.DAT", CurrentFile());
    LoadJackpots();
    Game.MachineNumber = 3;
    Game.Jackpot = c.Jackpot;
    Game.PaidOut = c.PaidOut;
    Game.LastWinner = longName;
    Game.WinDate = "12-23-2026";
    Game.JackpotWon = true;
    SaveJackpot();
    std::string expected = CurrentFile();
    expected.replace(2 * 48, 48, JackpotBytes(c.Amount, longName, "12-23-2026", c.Paid));
    EXPECT_EQ(ReadFile("TORVANIX.DAT"), expected);
    EXPECT_EQ(JackpotTable[3].Amount, c.Amount);
    EXPECT_EQ(JackpotTable[3].WinnerName, std::string(30, 'Z'));
  }
}

TEST_F(WalletTest, NothingIsSavedBeforeAMachineIsChosen) {
  WriteFile("TORVANIX.DAT", CurrentFile());
  LoadJackpots();
  Game.MachineNumber = 0;
  Game.Jackpot = 999;
  SaveJackpot();
  EXPECT_EQ(ReadFile("TORVANIX.DAT"), CurrentFile());
}

// Two nodes on one machine: what each adds stays in the jackpot, whichever
// leaves last; a win leaves what was put in since, here and elsewhere.
TEST_F(WalletTest, EachNodesCoinsStayInTheJackpot) {
  struct Case {
    const char* Name;
    int32_t Stored;  // the record's amount in the file when this node leaves
    const char* StoredWinner;
    int32_t Played;  // this node's jackpot as it leaves (opened at 400)
    bool Won;
    int32_t Amount;
    const char* Winner;
    int32_t PaidOut;  // opened at 28; this node paid out 10, the other 5
  };
  const Case cases[] = {
      {"one node alone", 400, "Winner 4", 410, false, 410, "Winner 4", 38},
      {"both put in ten", 410, "Winner 4", 410, false, 420, "Winner 4", 43},
      {"the other node won since", 3, "Other", 410, false, 13, "Other", 43},
      {"this node won, the other put in", 450, "Winner 4", 2, true, 52, "Ann Lee", 43},
      {"both won", 3, "Other", 2, true, 2, "Ann Lee", 43},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile("TORVANIX.DAT", CurrentFile());
    LoadJackpots();  // machine 4 opened at 400, paid out 28
    std::string file = CurrentFile();
    const int32_t otherPaid = c.Stored == 400 ? 28 : 33;
    file.replace(3 * 48, 48, JackpotBytes(c.Stored, c.StoredWinner, "12-20-2026", otherPaid));
    WriteFile("TORVANIX.DAT", file);  // what the other node left meanwhile
    Game.MachineNumber = 4;
    Game.Jackpot = c.Played;
    Game.PaidOut = 38;
    Game.LastWinner = c.Won ? "Ann Lee" : "Winner 4";
    Game.WinDate = c.Won ? "12-23-2026" : "12-04-2026";
    Game.JackpotWon = c.Won;
    SaveJackpot();
    const JackpotRecord written = DecodeJackpotRecord(ReadFile("TORVANIX.DAT").substr(3 * 48, 48));
    EXPECT_EQ(written.Amount, c.Amount);
    EXPECT_EQ(written.WinnerName, FixedText(c.Winner, NameWidth));
    EXPECT_EQ(written.PaidOut, c.PaidOut);
    EXPECT_EQ(EncodeJackpotRecord(JackpotTable[4]), EncodeJackpotRecord(written));
    EXPECT_EQ(ReadFile("TORVANIX.DAT").substr(0, 3 * 48), CurrentFile().substr(0, 3 * 48));
  }
}

}  // namespace
}  // namespace torvanix::test
