// The machine choice, the dollars (or minutes) turned into coins, the coins
// taken for each spin and the dialogue when none are left.
#include "game/machines.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "door/door.h"
#include "door/endcall.h"
#include "door/input.h"
#include "door/output.h"
#include "door/status.h"
#include "door/text.h"
#include "door/waits.h"
#include "drivers/clock.h"
#include "game/game.h"
#include "game/gamescreen.h"
#include "game/payouts.h"
#include "game/reels.h"
#include "records/jackpots.h"
#include "records/players.h"
#include "records/records.h"

namespace torvanix {

namespace {

// In dollars: just enough for one coin on the Hundred Dollar machine, so a caller can open each of
// the dollar machines.
constexpr int32_t SmallestStake = 100;
constexpr double MinutesKept = 10;

// The Time machine keeps ten minutes of the caller's time and makes coins
// of the rest; the minutes in coins go back to the board when the game ends.
void ConvertMinutes() {
  auto& copy = Game.DropFileCopy;
  // With 45 minutes left this makes 35 coins; the copy then says 10 minutes, and 2700 seconds
  // become 600.
  Game.CoinsLeft = TextValue(copy[DropLine::MinutesLeft]) - MinutesKept;
  if (Game.CoinsLeft <= 0) return;
  copy[DropLine::MinutesLeft] = NumberText(MinutesKept);
  copy[DropLine::SecondsLeft] =
      NumberText(TextValue(copy[DropLine::SecondsLeft]) - Game.CoinsLeft * 60);
  // The call now ends nine minutes from here, one less than the minutes kept.
  Call.CallEndTime = ClockNow() + MinutesKept * 60 - 60;
  ShowMinutesLeft(Call.CallEndTime);
  CheckCarrier();
  std::string scratch;
  DrawStatusLine(scratch);
}

void RefuseMachine() {
  NewLine();
  PrintWhiteOnRed(" Sorry you don't have enough to play that machine. ");
  NewLine();
  PressEnterPrompt();
  // Waits so the message can be read before ChooseMachine clears the screen.
  WaitForKey();
}

// One showing of the choice; the machine number, or 0 to show it again.
int ChooseMachine() {
  ClearScreen();
  HideCursor();
  // The sort can move the caller's record to another place in the file, so it is looked up again
  // straight after.
  StorePlayerAndSort();
  FindPlayer();
  // Raises only the record in memory; the file was written before this.
  if (CurrentPlayer.Score < SmallestStake) CurrentPlayer.Score = SmallestStake;
  ShowMachineJackpots(Game.MachinesOffered);
  PrintGreen("Select Machine To Use ");
  PrintYellow("(1 -" + NumberText(Game.MachinesOffered) + ")");
  WaitForKey();
  const int machine = static_cast<int>(TextValue(Prompt.InputText));
  // The Time machine is number 7, so it can be chosen only when MachinesOffered has been raised
  // from its usual 6.
  return machine >= 1 && machine <= Game.MachinesOffered ? machine : 0;
}

}  // namespace

MachineExit SelectMachine() {
  for (;;) {
    const int machine = ChooseMachine();
    if (machine == 0) continue;
    if (machine == TimeMachine) {
      ConvertMinutes();
    } else {
      // The division keeps its fraction so no dollars are lost: 250 dollars make 12.5 coins of 20,
      // and CashOut multiplies them back to 250.
      Game.CoinsLeft = CurrentPlayer.Score / static_cast<double>(Machines[machine].CoinValue);
    }
    if (Game.CoinsLeft >= 1) {
      // The state, the machine number and the reel strips must all be set before StartMachine,
      // which draws the command line, reads the jackpot record and draws the reels from them.
      if (machine == TimeMachine) Game.TimeMachineState = 2;
      Game.MachineNumber = machine;
      BuildReelStrips(machine, Config.HowHard);
      StartMachine();
      return CommandLoop();
    }
    RefuseMachine();
  }
}

void StartMachine() {
  Game.CoinsUsed = 0;
  // Play changes only the copies in Game. The table's record stays as opened, for SaveJackpot to
  // hand over beside the played one.
  const JackpotRecord& record = JackpotTable[Game.MachineNumber];
  Game.Jackpot = record.Amount;
  Game.LastWinner = record.WinnerName;
  Game.WinDate = record.WinDate;
  Game.PaidOut = record.PaidOut;
  Game.JackpotWon = false;
  DrawGameScreen();
  // Element 0 is unused; reels 1 to 3 start at 7, 23 and 15.
  Game.Positions = {0, 7, 23, 15};
  ShowLineResult(200, 1);
  Game.LastResult = 200;
  Game.RedrawFlag = true;
  ShowJackpotLights();
  for (int reel = 1; reel <= 3; ++reel) DrawReel(reel);
}

bool InsertCoins(const std::string& key) {
  int coins = static_cast<int>(TextValue(key));
  if (key == "Q") return true;
  if (coins < 1 || coins > 5) return false;
  while (Game.CoinsLeft - coins < 0) --coins;
  // The loop above cuts the bet to what is left: with 3.5 coins a 5 becomes 3, and with 0.5 it
  // becomes 0.
  if (coins < 1) return false;  // never a spin without a coin in it
  Game.CoinsInserted = coins;
  Game.CoinsLeft -= coins;
  Game.CoinsUsed += coins;
  // The jackpot grows by one for each coin, whatever the coin is worth, and before the spin, so
  // the spin already counts it.
  Game.Jackpot += coins;
  RunSpinSequence();
  return false;
}

void CashOut() {
  Game.CoinsLeft += Game.CoinsWon;
  // Cleared once added, so cashing out twice does not count the winnings twice.
  Game.CoinsWon = 0;
  const int m = Game.MachineNumber;
  // Coins of the Time machine are minutes and must not reach the score; number 0 means no machine
  // was chosen.
  if (m >= 1 && m < TimeMachine)
    CurrentPlayer.Score = StoredWhole(Game.CoinsLeft * Machines[m].CoinValue);
}

void SaveJackpot() {
  const int m = Game.MachineNumber;
  if (m < 1 || m > MachineCount) return;
  JackpotRecord played;
  played.Amount = StoredWhole(Game.Jackpot);
  played.WinnerName = FixedText(Game.LastWinner, NameWidth);
  played.WinDate = FixedText(Game.WinDate, DateWidth);
  played.PaidOut = StoredWhole(Game.PaidOut);
  // The table still holds the record as the machine was opened with it.
  SaveJackpotChange(m, JackpotTable[m], played, Game.JackpotWon);
}

void ShowMachineJackpots(int count) {
  std::array<const char*, MachineCount> names{};
  // Machines counts from 1 and the list from 0, hence the shift.
  for (int m = 1; m <= MachineCount; ++m) names[m - 1] = Machines[m].ListName;
  // Taking more names than the array holds would be undefined, so the count is held between 0 and
  // 7.
  ShowJackpots(std::span(names).first(std::clamp(count, 0, MachineCount)));
}

// Answers through Prompt.InputText: "Q" makes CommandLoop leave, while "Y" lets play go on with
// the winnings.
void OutOfCoins() {
  PrintCentred(21, "You Are out of coins.", PrintGreen);
  if (Game.CoinsWon > 0) {
    PrintCentred(22, " Would you like to use the coins that have been won. (y/N) ", PrintCyan);
    WaitForKey();
    if (Prompt.InputText == "Y") {
      Game.CoinsLeft += Game.CoinsWon;
      Game.CoinsWon = 0;
      ShowTimeLeft();
      ShowCoinPanel();
    } else {
      // Any key but Y counts as no. The winnings stay in CoinsWon, where CashOut can still add
      // them.
      Prompt.InputText = "Q";
    }
  } else {
    PrintCentred(22, "Thank you for trying your luck today!", PrintRed);
    MoveCursor(23, 1);
    // Wipes the command line, which shares row 23 with the message that follows.
    PrintWhite(std::string(78, ' '));
    PrintCentred(23, "Press Any Key To Continue", PrintWhite);
    WaitForKey();
    Prompt.InputText = "Q";
  }
  MoveCursor(22, 1);
  PrintWhite(std::string(78, ' '));
}

}  // namespace torvanix
