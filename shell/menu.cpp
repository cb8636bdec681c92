// Start-up, the colour question and the main menu, the hub every screen
// comes back to.
#include "shell/menu.h"

#include <algorithm>

#include "door/config.h"
#include "door/dropfile.h"
#include "door/flow.h"
#include "door/input.h"
#include "door/logon.h"
#include "door/output.h"
#include "door/status.h"
#include "door/text.h"
#include "door/waits.h"
#include "drivers/clock.h"
#include "game/gamescreen.h"
#include "records/jackpots.h"
#include "records/players.h"
#include "records/records.h"
#include "shell/errortrap.h"
#include "shell/shell.h"
#include "shell/title.h"

namespace torvanix {

namespace {

constexpr double TimeMachineCutOff = 85800;  // 23:50:00

struct MenuItem {
  int Row;
  const char* Hot;
  const char* Text;
};

constexpr MenuItem MenuItems[] = {{7, "B ", "Begin the Game"},
                                  {8, "I ", "Instructions on playing"},
                                  {9, "C ", "Check The Jackpots"},
                                  {10, "S ", "See the top scores"},
                                  {11, "Q ", "Quit to BBS"}};
constexpr int MenuColumn = 24;

struct MenuBox {
  int Row, Column, Width, Height, Style;
};

constexpr MenuBox MenuBoxes[] = {{4, 18, 43, 13, 1}, {5, 20, 39, 11, 0}, {6, 22, 35, 9, 1}};

void DrawMenu() {
  for (const MenuBox& box : MenuBoxes) {
    DrawBox(box.Row, box.Column, box.Width, box.Height, box.Style);
  }
  FindPlayer();
  LoadJackpots();
  for (const MenuItem& item : MenuItems) {
    MoveCursor(item.Row, MenuColumn);
    PrintBlackOnWhite(item.Hot);
    if (item.Row == 8 && CurrentPlayer.Score == 0) Output.BlinkNext = 1;
    PrintBlueOnWhite(item.Text);
  }
  Output.TextBuffer = "Time Left -=> " + Time.ShownMinutes + "   ";
  CenterCursor(12);
  PrintRedOnWhite(Output.TextBuffer);
  MoveCursor(13, 30);
  PrintYellowOnWhite("Choice -=> ");
  PrintWhite("");
  EraseLastChar();
}

// While the Time machine is offered the caller's clock restarts from the
// minutes left in the drop file on disk at every display.
void RestartTimeMachineClock() {
  ReloadDropFileCopy(Shell.DropFileCopy);
  Call.CallEndTime = ClockNow() + TextValue(Shell.DropFileCopy[DropLine::MinutesLeft]) * 60 - 60;
  IdleTick(Call.CallEndTime);
  std::string scratch;
  DrawStatusLine(scratch);
}

}  // namespace

void SetIdentity() {
  Identity.BaseName = ProgramBaseName;
  Identity.ProgramTitle = ProgramTitleText;
  Identity.ProgramVersion = ProgramVersionText;
  Identity.JackpotFileName = Identity.BaseName + ".DAT";
  Identity.PlayerFileName = Identity.BaseName + ".PLY";
}

ShellScreen Startup(const std::string& commandLine) {
  SetIdentity();
  Hooks.ErrorTrap = ErrorTrap;
  Shell.TrapEnabled = true;
  Call.DropFilePath = UpperCase(Trim(commandLine));
  Identity.ConfigFileName = Identity.BaseName + ".cfg";
  if (Call.DropFilePath.empty() || Call.DropFilePath.find("LOCAL") == 0) Call.LocalMode = 1;
  ReadConfig();
  Shell.ChatArmed = Call.LocalMode != 1;
  Shell.ReturnArmed = true;
  Hooks.PollHotKeys = torvanix::PollHotKeys;
  return CallerHasAnsi() ? ShellScreen::MainMenu : ShellScreen::AskAnsi;
}

ShellScreen AskAnsi() {
  NewLine();
  PrintWhite("This program REQUIRES ANSI Color AND ANSI Graphics!!");
  NewLine();
  PrintWhite("Can you display ANSI Color AND ANSI Graphics <y/N>");
  WaitForKey();
  if (Shell.InputText == "Y") return ShellScreen::MainMenu;
  PrintCyan("Please come back when you have upgraded to color!");
  NewLine();
  Shell.LeavingDirectly = true;
  return ShellScreen::LeaveGame;
}

ShellScreen MainMenu() {
  ShowTitle();
  Shell.TimeMachineState = 0;
  Shell.MachinesOffered = 6;
  if (ClockNow() < TimeMachineCutOff && UpperCase(Config.TimePlay.substr(0, 1)) == "Y" &&
      DropFileTakesMinutesBack()) {
    Shell.TimeMachineState = 1;
    Shell.MachinesOffered = 7;
  }
  return ShellScreen::ShowMenu;
}

ShellScreen ShowMenu() {
  Output.TextBuffer.clear();
  PagedNewLine();
  if (Shell.TimeMachineState == 1) RestartTimeMachineClock();
  Shell.LeavingDirectly = false;
  DrawMenu();
  Shell.InputText.clear();
  WaitForKey();
  std::string echo = Shell.InputText;
  PrintYellow(echo);
  const std::string& key = Shell.InputText;
  if (key == "I") {
    ShowInstructions();
    return ShellScreen::ShowMenu;
  }
  if (key == "Q") {
    Shell.LeavingDirectly = true;
    return ShellScreen::LeaveGame;
  }
  if (key == "S") {
    ShowTopScores();
    WaitForKey();
    ClearScreen();
    return ShellScreen::ShowMenu;
  }
  if (key == "B") return ShellScreen::SelectMachine;
  if (key == "C") {
    ShowJackpots(Shell.MachinesOffered);
    PressEnterPrompt();
    WaitForKey();
    ClearScreen();
  }
  return ShellScreen::ShowMenu;
}

}  // namespace torvanix
