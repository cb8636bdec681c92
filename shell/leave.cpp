// The goodbye sequence every regular end of a call passes through.
#include "door/endcall.h"
#include "door/output.h"
#include "door/text.h"
#include "records/bulletins.h"
#include "records/jackpots.h"
#include "records/players.h"
#include "records/records.h"
#include "shell/flow.h"
#include "shell/shell.h"

namespace torvanix {

namespace {

// Leaving the sequence for the menu or the board.
ShellScreen EndGoodbye(bool playAgain) {
  Shell.InGoodbye = false;
  if (!playAgain) CloseDoor(Identity.ProgramTitle);
  return ShellScreen::ShowMenu;
}

}  // namespace

ShellScreen LeaveGame() {
  Shell.InGoodbye = true;
  CashOut();
  SaveJackpot();
  ClearScreen();
  Output.TextBuffer = "You leave today with $" + NumberDigits(CurrentPlayer.Score);
  CenterCursor(9);
  PrintMagenta(Output.TextBuffer);
  MoveCursor(11, 21);
  PrintCyan("Making door bulletins, please standby...");
  StorePlayerAndSort();
  WriteBulletins();
  if (Shell.LeavingDirectly) return EndGoodbye(false);
  MoveCursor(13, 24);
  PrintYellow("Would you like to play again <y/N>?");
  Output.TextBuffer.clear();
  InputLine();
  return EndGoodbye(UpperCase(Shell.InputText) == "Y");
}

}  // namespace torvanix
