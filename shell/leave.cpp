// The goodbye sequence every regular end of a call passes through.
#include "shell/leave.h"

#include "door/door.h"
#include "door/dropfile.h"
#include "door/endcall.h"
#include "door/output.h"
#include "door/text.h"
#include "door/waits.h"
#include "drivers/clock.h"
#include "game/game.h"
#include "game/machines.h"
#include "records/bulletins.h"
#include "records/jackpots.h"
#include "records/players.h"
#include "records/records.h"
#include "shell/errortrap.h"
#include "shell/shell.h"

namespace torvanix {

namespace {

// The minutes still in coins on the Time machine go back to the board in
// the drop file; no second game follows.
void ReturnMinutes() {
  auto& copy = Game.DropFileCopy;
  Game.TimeMachineState = 1;
  copy[DropLine::MinutesLeft] = NumberText(TextValue(copy[DropLine::MinutesLeft]) + Game.CoinsLeft);
  copy[DropLine::SecondsLeft] =
      NumberText(TextValue(copy[DropLine::SecondsLeft]) + Game.CoinsLeft * 60);
  RewriteDropFile(copy);
  Shell.LeavingDirectly = true;
}

// The goodbye's own error trap. The caller was shown his dollars: when they
// cannot be stored he is told so. After a carrier loss the trap is off and
// a failure to save would end the door without a word: the failure is
// logged in the trap's form first.
bool GoodbyeTrap(const RunTimeError& error, int location) {
  if (location == TrapLocation::PlayerStore) {
    NewLine();
    PrintRed("Your dollars from this visit could not be saved; the sysop has been told.");
    NewLine();
  }
  if (ErrorTrapOn()) return ErrorTrap(error, location);
  LogTrappedError(error, location);
  return false;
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
  const HeldValue<bool> inGoodbye(Call.InGoodbye, true);
  const HeldValue<bool (*)(const RunTimeError&, int)> trap(Hooks.ErrorTrap, GoodbyeTrap);
  CashOut();
  ClearScreen();
  Output.TextBuffer = "You leave today with $" + NumberDigits(CurrentPlayer.Score);
  CenterCursor(9);
  // Shown before the store, in the order the goodbye has always had: a store
  // that fails is logged (by the trap, or by GoodbyeTrap after a carrier
  // loss), so a sum shown and not kept never goes unrecorded.
  PrintMagenta(Output.TextBuffer);
  if (Game.TimeMachineState == 2) ReturnMinutes();
  MoveCursor(11, 21);
  PrintCyan("Making door bulletins, please standby...");
  // The dollars first: a jackpot record that cannot be written must not
  // cost the caller his visit's dollars.
  StorePlayerAndSort();
  if (!Shell.LeavingDirectly) SaveJackpot();
  WriteBulletins();
  // A local game ended at the console is not asked to play again.
  if (Shell.LeavingDirectly || Call.Ending == CallEnd::LocalEnd) return EndGoodbye(false);
  MoveCursor(13, 24);
  PrintYellow("Would you like to play again <y/N>?");
  Output.TextBuffer.clear();
  InputLine();
  return EndGoodbye(UpperCase(Prompt.InputText) == "Y");
}

}  // namespace torvanix
