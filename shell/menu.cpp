// Start-up, the colour question and the main menu, the hub every screen
// comes back to.
#include "shell/menu.h"

#include <algorithm>

#include "door/callerkeys.h"
#include "door/config.h"
#include "door/dropfile.h"
#include "door/endcall.h"
#include "door/flow.h"
#include "door/input.h"
#include "door/logon.h"
#include "door/output.h"
#include "door/seat.h"
#include "door/status.h"
#include "door/text.h"
#include "door/waits.h"
#include "drivers/clock.h"
#include "drivers/files.h"
#include "drivers/port.h"
#include "game/game.h"
#include "game/gamescreen.h"
#include "game/machines.h"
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
    if (item.Row == 8 && CurrentPlayer.Score == 0) Output.BlinkNext = true;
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
  ReloadDropFileCopy(Game.DropFileCopy);
  Call.CallEndTime = ClockNow() + TextValue(Game.DropFileCopy[DropLine::MinutesLeft]) * 60 - 60;
  ShowMinutesLeft(Call.CallEndTime);
  CheckCarrier();
  std::string scratch;
  DrawStatusLine(scratch);
}

// One display of the menu: the paged line end and its checks, the Time
// machine's clock, the boxes with the caller's record and the jackpots read
// anew, and the prompt.
void DisplayMenu() {
  Output.TextBuffer.clear();
  PagedNewLine();
  if (Game.TimeMachineState == 1) RestartTimeMachineClock();
  Shell.LeavingDirectly = false;
  DrawMenu();
}

ShellScreen Instructions() {
  ShowInstructions();
  return ShellScreen::ShowMenu;
}

ShellScreen Quit() {
  Shell.LeavingDirectly = true;
  return ShellScreen::LeaveGame;
}

ShellScreen TopScores() {
  ShowTopScores();
  WaitForKey();
  ClearScreen();
  return ShellScreen::ShowMenu;
}

ShellScreen Begin() {
  return ShellScreen::SelectMachine;
}

ShellScreen Jackpots() {
  ShowMachineJackpots(Game.MachinesOffered);
  PressEnterPrompt();
  WaitForKey();
  ClearScreen();
  return ShellScreen::ShowMenu;
}

struct MenuChoice {
  const char* Key;
  ShellScreen (*Run)();
};

constexpr MenuChoice MenuChoices[] = {
    {"I", Instructions}, {"Q", Quit}, {"S", TopScores}, {"B", Begin}, {"C", Jackpots}};

// The choice a key makes (keys come upper-cased), null for a key the menu
// does not take.
const MenuChoice* ChoiceOf(const std::string& key) {
  for (const MenuChoice& choice : MenuChoices) {
    if (key == choice.Key) return &choice;
  }
  return nullptr;
}

// A key the menu does not take shows the menu again. Keys it does not take
// that come on one another's heels (a burst, a paste, a flood of line noise)
// show it once: after the first, each one that comes within this time of
// the one before is dropped unseen, so a flood costs one display (and one
// write of the caller's record) instead of one for every key.
constexpr double StrayBurstGap = 1.0;

// At most this many keys are dropped between two passes of the wait, so
// that a caller who never stops sending (line noise without end) still
// meets the time limit and the carrier check.
constexpr int MostDroppedAtOnce = 4096;

// The caller's keys already waiting, dropped in one go as long as the menu
// takes none of them; the first one it takes is left in InputText, as
// WaitForKey leaves a key, with the Enter that came with it.
const MenuChoice* DropWaitingStrayKeys() {
  for (int dropped = 0; dropped < MostDroppedAtOnce; ++dropped) {
    const std::string key = TakeCallerKey();
    if (key.empty()) break;
    const MenuChoice* choice = ChoiceOf(UpperCase(key));
    if (choice == nullptr) continue;
    DropEnterAfter();
    Prompt.InputText = UpperCase(key);
    return choice;
  }
  return nullptr;
}

}  // namespace

namespace {

// The door directory and the record files must take the call's writes, or
// the caller would play for dollars the goodbye cannot keep: before the
// title he is told in one line, and the log (or the system log, when the
// log cannot be written either) names the path and the cause.
void RefuseAnUnwritableDoorDirectory() {
  for (const std::string& name :
       {std::string("."), Identity.JackpotFileName, Identity.PlayerFileName}) {
    const std::string why = FileWriteRefusal(name);
    if (why.empty()) continue;
    NewLine();
    PrintRed("The door cannot be played here today; the sysop has been told.");
    NewLine();
    Output.TextBuffer =
        "The door cannot be played here (" + why + ") on " + ClockDate() + " at " + ClockTime();
    LogError(Identity.BaseName);
    Output.TextBuffer.clear();
    ExitProgram(Output.TextBuffer);
  }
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
  if (Call.DropFilePath.empty() || Call.DropFilePath.find("LOCAL") == 0) Call.LocalRun = true;
  ReadConfig();
  RefuseAnUnwritableDoorDirectory();
  // The caller has a name now: a second call of his is turned away before
  // any record is read.
  TakeSeatOrLeave(SeatKey(Call.Lines[DropLine::Name], NameWidth));
  Shell.ChatArmed = !Call.LocalRun;
  Shell.ReturnArmed = true;
  Hooks.PollHotKeys = torvanix::PollHotKeys;
  Port.SysopSendsBack = SysopSendsCallerBack;
  return CallerHasAnsi() ? ShellScreen::MainMenu : ShellScreen::AskAnsi;
}

ShellScreen AskAnsi() {
  NewLine();
  PrintWhite("This program REQUIRES ANSI Color AND ANSI Graphics!!");
  NewLine();
  PrintWhite("Can you display ANSI Color AND ANSI Graphics <y/N>");
  WaitForKey();
  if (Prompt.InputText == "Y") return ShellScreen::MainMenu;
  PrintCyan("Please come back when you have upgraded to color!");
  NewLine();
  Shell.LeavingDirectly = true;
  return ShellScreen::LeaveGame;
}

ShellScreen MainMenu() {
  ShowTitle();
  Game.TimeMachineState = 0;
  Game.MachinesOffered = 6;
  if (ClockNow() < TimeMachineCutOff && UpperCase(Config.TimePlay.substr(0, 1)) == "Y" &&
      DropFileTakesMinutesBack()) {
    Game.TimeMachineState = 1;
    Game.MachinesOffered = 7;
  }
  return ShellScreen::ShowMenu;
}

ShellScreen ShowMenu() {
  DisplayMenu();
  bool inBurst = false;
  double lastStrayAt = 0;
  for (;;) {
    Prompt.InputText.clear();
    WaitForKey();
    const MenuChoice* choice = ChoiceOf(Prompt.InputText);
    const bool dropped = choice == nullptr && inBurst && ClockNow() - lastStrayAt < StrayBurstGap;
    if (choice == nullptr) {
      inBurst = true;
      lastStrayAt = ClockNow();
    }
    if (dropped) {
      choice = DropWaitingStrayKeys();
      if (choice == nullptr) continue;
    }
    std::string echo = Prompt.InputText;
    PrintYellow(echo);
    if (choice != nullptr) return choice->Run();
    DisplayMenu();
  }
}

}  // namespace torvanix
