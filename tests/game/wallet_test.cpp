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
  // Seven records of the test clock's month, each with its own values.
  static std::string CurrentFile() {
    std::string bytes;
    for (int m = 1; m <= 7; ++m)
      bytes += JackpotBytes(m * 100, "Winner " + std::to_string(m),
                            "12-0" + std::to_string(m) + "-2026", m * 7);
    return bytes;
  }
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

}  // namespace
}  // namespace torvanix::test
