// The goodbye sequence every regular end of a call passes through.
#include "shell/leave.h"

#include "door/dropfile.h"
#include "door/endcall.h"
#include "door/flow.h"
#include "door/output.h"
#include "door/text.h"
#include "door/waits.h"
#include "game/game.h"
#include "records/bulletins.h"
#include "records/jackpots.h"
#include "records/players.h"
#include "records/records.h"
#include "shell/shell.h"

namespace torvanix {

namespace {

// The minutes still in coins on the Time machine go back to the board in
// the drop file; no second game follows.
void ReturnMinutes() {
  auto& copy = Shell.DropFileCopy;
  Shell.TimeMachineState = 1;
  copy[DropLine::MinutesLeft] = NumberText(TextValue(copy[DropLine::MinutesLeft]) + Game.CoinsLeft);
  copy[DropLine::SecondsLeft] =
      NumberText(TextValue(copy[DropLine::SecondsLeft]) + Game.CoinsLeft * 60);
  RewriteDropFile(copy);
  Shell.LeavingDirectly = true;
}

// Leaving the sequence for the menu or the board.
ShellScreen EndGoodbye(bool playAgain) {
  if (!playAgain) CloseDoor(Identity.ProgramTitle);
  return ShellScreen::ShowMenu;
}

}  // namespace

ShellScreen LeaveGame() {
  // While it runs, a wait whose call must end answers empty instead of
  // entering the goodbye again; it is over on every way out.
  const HeldValue<bool> inGoodbye(Shell.InGoodbye, true);
  CashOut();
  SaveJackpot();
  ClearScreen();
  Output.TextBuffer = "You leave today with $" + NumberDigits(CurrentPlayer.Score);
  CenterCursor(9);
  PrintMagenta(Output.TextBuffer);
  if (Shell.TimeMachineState == 2) ReturnMinutes();
  MoveCursor(11, 21);
  PrintCyan("Making door bulletins, please standby...");
  StorePlayerAndSort();
  WriteBulletins();
  // A local game ended at the console is not asked to play again.
  if (Shell.LeavingDirectly || Call.LocalEnd) return EndGoodbye(false);
  MoveCursor(13, 24);
  PrintYellow("Would you like to play again <y/N>?");
  Output.TextBuffer.clear();
  InputLine();
  return EndGoodbye(UpperCase(Shell.InputText) == "Y");
}

}  // namespace torvanix
