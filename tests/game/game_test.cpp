// The slot machine: strips, step counts, paylines and the pay table, the
// wallet, the game screen and each line's result as screen files and as the
// caller sees them, the spin on the test clock, and the rule that the game
// never makes or loses a coin.
#include <map>
#include <random>
#include <set>

#include "door/door.h"
#include "door/flow.h"
#include "door/output.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/idle.h"
#include "drivers/screen.h"
#include "game/game.h"
#include "game/gamescreen.h"
#include "game/machines.h"
#include "game/payouts.h"
#include "game/reels.h"
#include "records/players.h"
#include "records/records.h"
#include "shell/leave.h"
#include "shell/shell.h"
#include "tests/harness/caller.h"
#include "tests/harness/harness.h"
#include "tests/harness/screens.h"

namespace torvanix::test {
namespace {

// Each test starts from DoorTest's reset door at noon on the test clock with a local caller. A
// test that reads the bytes sent calls ConnectCaller, which turns LocalRun off again.
class GameTest : public DoorTest {
 protected:
  void SetUp() override {
    // The base set-up must come first: it resets the run and starts the test clock, which would
    // wipe the caller's details and make the hour added to ClockNow below meaningless.
    DoorTest::SetUp();
    Call.LocalRun = true;
    Call.Lines[2] = "Ann Lee";
    Call.CallEndTime = ClockNow() + 3600;
    Time.ShownMinutes = " 59";
  }
  // A machine open with strips that are each one symbol all round.
  void OpenWithStrips(int machine, uint8_t s1, uint8_t s2, uint8_t s3, double coins) {
    ScreenReset();
    // The whole state is replaced, so a loop can reopen a machine without the last case's
    // winnings, pays or flags. Anything a test wants in Game has to be set after this call.
    Game = GameState{};
    Game.MachineNumber = machine;
    // Reels count from 1, so entry 0 is an empty strip. With one symbol all round, a reel shows
    // the same symbol wherever it stops, which makes the result of a random spin predictable.
    Game.Strips = {ReelStrip{}, ReelStrip(20, s1), ReelStrip(20, s2), ReelStrip(20, s3)};
    Game.Positions = {0, 7, 23, 15};
    Game.CoinsLeft = coins;
  }
};

TEST_F(GameTest, StripsForEveryDifficultyAndMachine) {
  struct Case {
    const char* HowHard;
    int Machine;
    size_t Lengths[3];
    int Sevens[3];
  };
  // EASY adds six symbols to reels 1 and 2, a seven among them, and MEDIUM adds five without a
  // seven. HARD shortens reels 1 and 3 on machines 2 and 7 but not on machine 1. "HA" and an
  // unknown word give the same strips as no word at all.
  const Case cases[] = {
      {"", 1, {24, 25, 24}, {1, 1, 1}},        {"EASY", 3, {30, 31, 24}, {2, 2, 1}},
      {"EASY", 1, {30, 31, 24}, {2, 2, 1}},    {"MEDIUM", 7, {29, 30, 24}, {1, 1, 1}},
      {"HARD", 1, {24, 25, 24}, {1, 1, 1}},    {"HARD", 2, {22, 25, 23}, {1, 1, 1}},
      {"HARD", 7, {22, 25, 23}, {1, 1, 1}},    {"HA", 2, {24, 25, 24}, {1, 1, 1}},
      {"WHATEVER", 4, {24, 25, 24}, {1, 1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.HowHard) + " machine " + std::to_string(c.Machine));
    BuildReelStrips(c.Machine, c.HowHard);
    for (int reel = 1; reel <= 3; ++reel) {
      EXPECT_EQ(Game.Strips[reel].size(), c.Lengths[reel - 1]);
      EXPECT_EQ(std::count(Game.Strips[reel].begin(), Game.Strips[reel].end(), Seven),
                c.Sevens[reel - 1]);
    }
    // Positions 7, 23 and 15 are where OpenWithStrips puts the reels, so a change to the strips
    // must keep a seven at each of them or the opening display is no longer 7 7 7.
    EXPECT_EQ(SymbolAt(1, 7), Seven);
    EXPECT_EQ(SymbolAt(2, 23), Seven);
    EXPECT_EQ(SymbolAt(3, 15), Seven);
  }
}

TEST_F(GameTest, BaseStripsHoldTheirSymbols) {
  BuildReelStrips(1, "");
  // The counts add up to 24, 25 and 24. Comparing whole maps also catches a symbol that should be
  // absent, such as an infinity on reel 1.
  const std::map<uint8_t, int> counts[3] = {
      {{Heart, 5}, {Diamond, 2}, {Club, 7}, {Spade, 4}, {Seven, 1}, {Bar, 3}, {Omega, 2}},
      {{Heart, 5}, {Diamond, 2}, {Club, 3}, {Spade, 7}, {Seven, 1}, {Bar, 2}, {Omega, 5}},
      {{Heart, 4}, {Diamond, 2}, {Club, 4}, {Seven, 1}, {Bar, 1}, {Omega, 8}, {Infinity, 4}}};
  for (int reel = 1; reel <= 3; ++reel) {
    std::map<uint8_t, int> seen;
    for (uint8_t symbol : Game.Strips[reel]) ++seen[symbol];
    EXPECT_EQ(seen, counts[reel - 1]) << "reel " << reel;
  }
  EXPECT_EQ(Game.Strips[1].front(), Heart);
  EXPECT_EQ(Game.Strips[2].back(), Heart);
  EXPECT_EQ(Game.Strips[3][5], Infinity);
  BuildReelStrips(2, "EASY");
  // The EASY symbols are appended behind the base strip, so the tail starts at the base length: 24
  // on reel 1 and 25 on reel 2.
  EXPECT_EQ(ReelStrip(Game.Strips[1].begin() + 24, Game.Strips[1].end()),
            (ReelStrip{Heart, Diamond, Club, Spade, Seven, Bar}));
  EXPECT_EQ(ReelStrip(Game.Strips[2].begin() + 25, Game.Strips[2].end()),
            (ReelStrip{Diamond, Club, Omega, Spade, Bar, Seven}));
}

TEST_F(GameTest, StepCountsRunFrom10To20) {
  std::map<int, int> seen;
  for (int i = 0; i < 20000; ++i) {
    ClockAdvance(0.01 * (i % 7 + 1));
    ++seen[DrawStepCount()];
  }
  EXPECT_EQ(seen.begin()->first, 10);
  EXPECT_EQ(seen.rbegin()->first, 20);
  // With 10 and 20 as the ends, eleven different counts prove that none between them is missing.
  // This has to be checked before the lookups below, since seen[10] would add a missing key. Two
  // half shares and nine full ones make ten, hence 0.05 and 0.10.
  EXPECT_EQ(seen.size(), 11u);
  // 10 and 20 come half as often as each of 11 to 19.
  EXPECT_NEAR(seen[10] / 20000.0, 0.05, 0.015);
  EXPECT_NEAR(seen[20] / 20000.0, 0.05, 0.015);
  EXPECT_NEAR(seen[15] / 20000.0, 0.10, 0.02);
}

TEST_F(GameTest, RandomValuesStayInsideTheUnitInterval) {
  std::set<uint32_t> states;
  for (int i = 0; i < 5000; ++i) {
    const double u = RandomNext();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
    states.insert(Random.State);
  }
  // A few repeated states in 5000 draws are tolerated, but a generator caught in a short cycle
  // fails.
  EXPECT_GT(states.size(), 4900u);
  Random.State = 0xABCDEF;
  RandomReseed(1234.56);
  EXPECT_EQ(Random.State & 0xFF, 0xEFu);  // the low byte survives a reseed
}

TEST_F(GameTest, LinePositionsWrapAtBothEnds) {
  BuildReelStrips(1, "");
  Game.Positions = {0, 1, 25, 24};
  struct Case {
    int Line;
    int Expected[3];
  };
  const Case cases[] = {
      {1, {1, 25, 24}}, {2, {24, 24, 23}}, {3, {2, 1, 1}}, {4, {24, 25, 1}}, {5, {2, 25, 23}}};
  for (const Case& c : cases) {
    for (int reel = 1; reel <= 3; ++reel) {
      EXPECT_EQ(LinePosition(c.Line, reel), c.Expected[reel - 1]) << c.Line << "/" << reel;
    }
  }
}

TEST_F(GameTest, PayTable) {
  struct Case {
    const char* Name;
    uint8_t Symbols[3];
    int Coins;
    double Pay;
    bool JackpotWon;
  };
  // Order matters: two diamonds then a bar pay 100, the bar first pays nothing. A bar completes
  // diamonds, omegas and hearts but not sevens. A spade counts from reel 1: alone it pays 2, with
  // a second on reel 2 it pays 5, and a third adds nothing.
  const Case cases[] = {
      {"sevens, one coin", {Seven, Seven, Seven}, 1, 200, false},
      {"sevens, five coins", {Seven, Seven, Seven}, 5, 200 + 505, true},
      {"bars", {Bar, Bar, Bar}, 1, 100, false},
      {"diamonds", {Diamond, Diamond, Diamond}, 1, 100, false},
      {"two diamonds and a bar", {Diamond, Diamond, Bar}, 1, 100, false},
      {"bar first pays nothing", {Bar, Diamond, Diamond}, 1, 0, false},
      {"two omegas and a bar", {Omega, Omega, Bar}, 1, 18, false},
      {"clubs", {Club, Club, Club}, 1, 14, false},
      {"two hearts and a bar", {Heart, Heart, Bar}, 1, 10, false},
      {"spade and any two", {Spade, Omega, Omega}, 1, 2, false},
      {"two spades and any", {Spade, Spade, Heart}, 1, 5, false},
      {"three spades", {Spade, Spade, Spade}, 1, 5, false},
      {"heart and two spades", {Heart, Spade, Spade}, 1, 0, false},
      {"infinity on reel 3", {Heart, Heart, Infinity}, 1, 0, false},
      {"infinity after a spade", {Spade, Heart, Infinity}, 1, 2, false},
      {"sevens and a bar", {Seven, Seven, Bar}, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    OpenWithStrips(2, c.Symbols[0], c.Symbols[1], c.Symbols[2], 10);
    Game.Jackpot = 505;
    // Starting from 7 rather than 0 shows that a pay is added to the total and does not replace
    // it.
    Game.PaidOut = 7;
    Game.CoinsInserted = c.Coins;
    EvaluateLine(7, 23, 15, 1);
    EXPECT_EQ(Game.LastResult, c.Pay);
    EXPECT_EQ(Game.PaidOut, 7 + c.Pay);
    EXPECT_EQ(Game.Jackpot, c.JackpotWon ? 0 : 505);
    EXPECT_EQ(Game.RedrawFlag, c.JackpotWon);
    EXPECT_EQ(Game.LastWinner, c.JackpotWon ? "Ann Lee" : "");
    // The date is that of the harness's test clock, 23 December 2026, written month first.
    EXPECT_EQ(Game.WinDate, c.JackpotWon ? "12-23-2026" : "");
    EXPECT_EQ(ScreenShows(">>> SUPER <<<"), c.JackpotWon);
  }
}

TEST_F(GameTest, JackpotGrowsWithEveryCoinAndIsCappedBeforeTheReelsTurn) {
  OpenWithStrips(1, Heart, Club, Omega, 10);
  // 29998 and five coins would make 30003, so the cap cuts it to 30000.
  Game.Jackpot = 29998;
  EXPECT_FALSE(InsertCoins("5"));
  EXPECT_EQ(Game.Jackpot, 30000);
  EXPECT_EQ(Game.CoinsLeft, 5);
  EXPECT_EQ(Game.CoinsUsed, 5);
  OpenWithStrips(1, Heart, Club, Omega, 10);
  Game.Jackpot = 100;
  InsertCoins("3");
  EXPECT_EQ(Game.Jackpot, 103);
}

TEST_F(GameTest, FiveSevensWinTheJackpotOnTopOfThePays) {
  OpenWithStrips(4, Seven, Seven, Seven, 20);
  Game.Jackpot = 995;
  InsertCoins("5");
  EXPECT_EQ(Game.LinePays[1], 200 + 1000);
  for (int line = 2; line <= 5; ++line) EXPECT_EQ(Game.LinePays[line], 200);
  EXPECT_EQ(Game.CoinsWon, 2000);
  EXPECT_EQ(Game.Jackpot, 0);
  EXPECT_EQ(Game.LastWinner, "Ann Lee");
}

TEST_F(GameTest, CoinsInsertedAreLimitedToTheCoinsLeft) {
  struct Case {
    std::string Key;
    double Left;
    int Inserted;
    double LeftAfter;
  };
  // Only whole coins go in: asking for five with 3.4 left inserts three and keeps 0.4. Keys
  // outside 1 to 5 insert nothing, yet the game goes on.
  const Case cases[] = {{"5", 2, 2, 0},   {"5", 3.4, 3, 0.4}, {"3", 10, 3, 7},
                        {"0", 10, 0, 10}, {"6", 10, 0, 10},   {"X", 10, 0, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key + " with " + std::to_string(c.Left));
    OpenWithStrips(1, Heart, Club, Omega, c.Left);
    EXPECT_FALSE(InsertCoins(c.Key));
    EXPECT_EQ(Game.CoinsInserted, c.Inserted);
    EXPECT_DOUBLE_EQ(Game.CoinsLeft, c.LeftAfter);
    // The jackpot started at 0, so it must grow by the coins really taken and not by the number on
    // the key.
    EXPECT_EQ(Game.Jackpot, c.Inserted);
  }
  EXPECT_TRUE(InsertCoins("Q"));
}

TEST_F(GameTest, HundredDollarMachineKeepsTheFractionOfACoin) {
  CurrentPlayer.Score = 250;
  Game.MachinesOffered = 6;
  // 250 dollars make 2.5 coins, of which the panel shows the whole 2. Heart, club and omega pay on
  // no line, so two coins played leave exactly the half coin, which CashOut turns back into 50
  // dollars.
  OpenWithStrips(6, Heart, Club, Omega, CurrentPlayer.Score / 100.0);
  ShowCoinPanel();
  EXPECT_EQ(ScreenText(18, 4, 13), "Left -=>  2  ");
  InsertCoins("1");
  InsertCoins("1");
  EXPECT_DOUBLE_EQ(Game.CoinsLeft, 0.5);
  ShowTimeLeft();
  EXPECT_TRUE(ScreenShows(" Insert Coins To Play "));
  CashOut();
  EXPECT_EQ(CurrentPlayer.Score, 50);
}

TEST_F(GameTest, MachineChoiceGivesEveryoneAHundredDollars) {
  Game.MachinesOffered = 6;
  CurrentPlayer.Score = 0;
  ConsoleTypeKeys(
      "9"
      "6"
      "Q");  // a key out of range shows the choice again
  EXPECT_EQ(SelectMachine(), MachineExit::Leave);
  EXPECT_EQ(Game.MachineNumber, 6);
  // The score was 0, so the one coin on this machine is the hundred dollars given.
  EXPECT_DOUBLE_EQ(Game.CoinsLeft, 1);
  EXPECT_EQ(Game.Strips[1].size(), 24u);
}

// Screen stays null for the refused case and is read only when Played is true.
struct TimeCase {
  const char* Minutes;
  bool Played;
  const char* Screen;  // the game screen of the coins made
};

TEST_F(GameTest, TimeMachineTurnsMinutesIntoCoins) {
  const TimeCase cases[] = {{" 45", true, "game-time-machine-45-minutes"},
                            {" 11", true, "game-time-machine-11-minutes"},
                            {" 10", false}};
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.Minutes);
    // This returns to DoorTest's starting state, not GameTest's, and sets the clock back to noon.
    // The caller and the end of the call therefore have to be set again for each case.
    ResetDoor();
    ConnectCaller();
    Call.CallEndTime = ClockNow() + 45 * 60;
    Game.MachinesOffered = 7;
    Game.TimeMachineState = 1;
    Game.DropFileCopy[7] = c.Minutes;
    Game.DropFileCopy[16] = " 5000";
    // Played: the game takes Q. Refused: Enter after the message, then the
    // caller sits idle and is sent back.
    ConsoleTypeKeys(c.Played ? "7Q" : "7\r");
    try {
      SelectMachine();
    } catch (const GoodbyeJump&) {
      // the idle caller was sent back
    }
    if (c.Played) {
      const double coins = TextValue(c.Minutes) - 10;
      EXPECT_EQ(Game.CoinsLeft, coins);
      EXPECT_EQ(Game.DropFileCopy[7], " 10");
      EXPECT_EQ(Game.DropFileCopy[16], NumberText(5000 - coins * 60));
      EXPECT_DOUBLE_EQ(Call.CallEndTime, 12 * 3600 + 540);
      EXPECT_EQ(Game.TimeMachineState, 2);
      // No <M>achine on the command line: the minutes cannot be taken to another machine.
      EXPECT_SCREEN(Screen, c.Screen);
      EXPECT_TRUE(CallerSeesTheScreen(TakeSent()));
    } else {
      // Exactly ten minutes would give no coin, so the machine refuses and the copied lines, the
      // state and the machine number stay as they were.
      EXPECT_EQ(CountOf(TakeSent(), " Sorry you don't have enough to play that machine. "), 1);
      EXPECT_EQ(Game.DropFileCopy[7], " 10");
      EXPECT_EQ(Game.DropFileCopy[16], " 5000");
      EXPECT_EQ(Game.TimeMachineState, 1);
      EXPECT_EQ(Game.MachineNumber, 0);
    }
  }
}

TEST_F(GameTest, OutOfCoins) {
  struct Case {
    double Won;
    std::string Key;
    double LeftAfter;
    std::string KeyAfter;
    const char* Shown;
  };
  // Accepting pours the 12 won coins onto the 0.4 left. Declining, or having won nothing, leaves Q
  // as the input, whichever key was typed.
  const Case cases[] = {
      {12, "y", 12.4, "Y", "Would you like to use the coins that have been won. (y/N)"},
      {12, "n", 0.4, "Q", "Would you like to use the coins that have been won. (y/N)"},
      {0, "x", 0.4, "Q", "Thank you for trying your luck today!"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key);
    OpenWithStrips(1, Heart, Club, Omega, 0.4);
    ConnectCaller();
    // Set after OpenWithStrips, which would have cleared it.
    Game.CoinsWon = c.Won;
    ConsoleTypeKeys(c.Key);
    OutOfCoins();
    const std::string sent = TakeSent();
    EXPECT_EQ(CountOf(sent, "You Are out of coins."), 1);
    EXPECT_EQ(CountOf(sent, c.Shown), 1);
    EXPECT_DOUBLE_EQ(Game.CoinsLeft, c.LeftAfter);
    EXPECT_EQ(Prompt.InputText, c.KeyAfter);
    EXPECT_EQ(ScreenText(22, 1, 78), std::string(78, ' '));
  }
}

// The machine's boxes, lights, side panels and coin panel, with the opening
// display of 7 7 7 marked as a middle line paying 200.
TEST_F(GameTest, ScreenOfAMachineJustStarted) {
  ConnectCaller();
  OpenWithStrips(1, Heart, Club, Omega, 100);
  // This replaces the one-symbol strips but leaves the positions alone, so the reels stand on the
  // sevens of the real strips.
  BuildReelStrips(1, "");
  StartMachine();
  ShowTimeLeft();
  EXPECT_SCREEN(Screen, "game-dollar-started");
  EXPECT_TRUE(CallerSeesTheScreen(TakeSent()));
  EXPECT_EQ(Game.LastResult, 200);
  EXPECT_TRUE(Game.RedrawFlag);
}

// A jackpot won on a machine in play: the caller sees the console's screen,
// and the coin panel's jackpot figure is the new one, not the new one
// printed over the old ("1048" for 0).
TEST_F(GameTest, AfterAJackpotWinTheCallerSeesTheConsolesScreen) {
  ConnectCaller();
  OpenWithStrips(4, Seven, Seven, Seven, 20);
  StartMachine();
  // A four-digit figure is drawn first, so that a panel which fails to clear the old digits shows
  // up when the jackpot falls to 0.
  Game.Jackpot = 1043;
  ShowCoinPanel();
  InsertCoins("5");
  ShowTimeLeft();
  ShowCoinPanel();
  EXPECT_EQ(Game.Jackpot, 0);
  EXPECT_EQ(Trim(ScreenText(3, 36, 7)), "0");
  EXPECT_TRUE(CallerSeesTheScreen(TakeSent()));
}

// Each line's markers on the reels and its message below the machine, a pay
// and a line that paid nothing, each on a screen of its own.
TEST_F(GameTest, ResultOfEveryLine) {
  ConnectCaller();
  for (int line = 1; line <= 5; ++line) {
    SCOPED_TRACE(line);
    for (const auto& [pay, shown] : {std::pair{10, "-pays"}, std::pair{0, "-nothing"}}) {
      ScreenReset();
      // Bytes sent before this point are thrown away, since CallerSeesTheScreen renders what it is
      // given on a fresh terminal and must see this one result.
      TakeSent();
      ShowLineResult(pay, line);
      EXPECT_SCREEN(Screen, "game-line-" + std::to_string(line) + shown);
      EXPECT_TRUE(CallerSeesTheScreen(TakeSent()));
    }
  }
}

TEST_F(GameTest, SpinOfCounts10And20And15) {
  ConnectCaller();
  OpenWithStrips(1, Heart, Club, Omega, 10);
  BuildReelStrips(1, "");
  Game.Positions = {0, 24, 1, 20};
  Game.StepsLeft = {0, 10, 20, 15};
  TakeSent();
  const double start = ClockNow();
  AnimateReels();
  // The steps do not share their pauses: 10 + 20 + 15 steps take 45 tenths of a second.
  EXPECT_NEAR(ClockNow() - start, 45 * 0.1, 1e-6);
  const std::string sent = TakeSent();
  // The cursor goes to the reel's top cell once per step, so counting that sequence counts the
  // reel's steps.
  EXPECT_EQ(CountOf(sent, E + "[7;32H"), 10);
  EXPECT_EQ(CountOf(sent, E + "[7;37H"), 20);
  EXPECT_EQ(CountOf(sent, E + "[7;42H"), 15);
  EXPECT_EQ(Game.Positions[1], 10);  // 24 + 10 around 24
  EXPECT_EQ(Game.Positions[2], 21);
  EXPECT_EQ(Game.Positions[3], 11);  // 20 + 15 around 24
  EXPECT_EQ(Game.StepsLeft, (std::array<int, 4>{0, 0, 0, 0}));
}

TEST_F(GameTest, AdjustWheelMovesOneReelAndNothingElse) {
  BuildReelStrips(1, "");
  Game.MachineNumber = 1;
  Game.Positions = {0, 24, 23, 15};
  const double start = ClockNow();
  AdjustWheel(1);
  // Reel 1 has 24 positions, so one step on from 24 lands on 1.
  EXPECT_EQ(Game.Positions, (std::array<int, 4>{0, 1, 23, 15}));
  EXPECT_NEAR(ClockNow() - start, 0.1, 1e-6);
  EXPECT_EQ(ScreenText(7, 32, 3), " \x06 ");  // position 24's spade now on top
  EXPECT_EQ(ScreenText(9, 32, 3), " \x03 ");
}

TEST_F(GameTest, ReelPauseEndsAcrossMidnight) {
  ClockUseTest(2026, 12, 31, 86399.95);
  ReelPause();
  // The test clock counts on past 86400 instead of returning to 0, so a pause of 0.1 from 86399.95
  // ends at 86400.05.
  EXPECT_NEAR(ClockNow(), 86400.05, 1e-6);
}

// Coins left + coins won always equal the coins at the start, less the
// coins inserted, plus the pays credited, whatever the caller does.
TEST_F(GameTest, MoneyIsNeverMadeOrLost) {
  const char* keys[] = {"1", "2", "3", "4", "5", "A", "B", "C", "R", "7", "Z"};
  const char* difficulties[] = {"", "EASY", "MEDIUM", "HARD"};
  // The seed fixes the machine, strips, coins and keys, so a failure can be repeated from the seed
  // and step in its message.
  for (unsigned seed = 0; seed < 60; ++seed) {
    std::mt19937 random(seed);
    // Machines 1 to 6; the time machine, 7, is left out.
    const int machine = static_cast<int>(random() % 6) + 1;
    OpenWithStrips(machine, Heart, Heart, Heart, 0);
    BuildReelStrips(machine, difficulties[random() % 4]);
    // A start of 0 to 1999 dollars is divided by the coin's value, so dearer machines often begin
    // with a fraction of a coin.
    const double start = (random() % 2000) / static_cast<double>(Machines[machine].CoinValue);
    Game.CoinsLeft = start;
    Game.Jackpot = random() % 40000;
    double inserted = 0, pays = 0;
    ClockAdvance(random() % 1000 * 0.37);
    // Set after the clock has moved, so the call has a full hour left from the new time.
    Call.CallEndTime = ClockNow() + 3600;
    for (int step = 0; step < 30; ++step) {
      // Below one coin nothing can be inserted. OutOfCoins moves the won coins across, which
      // leaves the sum of the two unchanged; with none won the round is over.
      if (Game.CoinsLeft < 1) {
        if (Game.CoinsWon <= 0) break;
        ConsoleTypeKeys("Y");
        OutOfCoins();
      }
      const std::string key = keys[random() % std::size(keys)];
      if (key == "A" || key == "B" || key == "C") {
        AdjustWheel(key[0] - 'A' + 1);
        continue;
      }
      const double paidBefore = Game.PaidOut;
      InsertCoins(key);
      // The comparison counts as 1 or 0, so a key that is no coin key adds nothing. The line pays
      // are filtered the same way below, as they may still be those of an earlier spin.
      inserted += Game.CoinsInserted * (key >= "1" && key <= "5");
      double spin = 0;
      for (int line = 1; line <= 5; ++line) spin += Game.LinePays[line];
      if (key >= "1" && key <= "5") pays += spin;
      EXPECT_DOUBLE_EQ(Game.PaidOut - paidBefore, key >= "1" && key <= "5" ? spin : 0);
      // An ASSERT stops at the first mismatch, because each later step would carry the same error
      // along.
      ASSERT_NEAR(Game.CoinsLeft + Game.CoinsWon, start - inserted + pays, 1e-9)
          << "seed " << seed << " step " << step;
      Game.CoinsInserted = 0;
    }
    // This also runs after an early break, so the coins used are checked for short rounds too.
    EXPECT_DOUBLE_EQ(Game.CoinsUsed, inserted);
  }
}

}  // namespace
}  // namespace torvanix::test
