// The whole door for one command line, as the entry point and the tests run
// it, and the one reset of the run's state.
#include "shell/doormain.h"

#include "door/door.h"
#include "door/flow.h"
#include "door/seat.h"
#include "drivers/port.h"
#include "drivers/recordfile.h"
#include "drivers/screen.h"
#include "game/game.h"
#include "game/machines.h"
#include "records/records.h"
#include "shell/leave.h"
#include "shell/menu.h"
#include "shell/shell.h"

namespace torvanix {

namespace {

// The machines, until the caller leaves them for another choice or the
// goodbye.
ShellScreen PlayMachines() {
  return SelectMachine() == MachineExit::Leave ? ShellScreen::LeaveGame
                                               : ShellScreen::SelectMachine;
}

constexpr ScreenEntry<ShellScreen> Screens[] = {{ShellScreen::MainMenu, MainMenu},
                                                {ShellScreen::ShowMenu, ShowMenu},
                                                {ShellScreen::AskAnsi, AskAnsi},
                                                {ShellScreen::LeaveGame, LeaveGame},
                                                {ShellScreen::SelectMachine, PlayMachines}};

constexpr ScreenTable<ShellScreen> ShellScreens{Screens, ShellScreen::ShowMenu,
                                                ShellScreen::LeaveGame};

}  // namespace

void ResetRun() {
  SeatRelease();
  Identity = ProgramIdentity{};
  Config = DoorConfig{};
  Call = CallState{};
  Time = TimeState{};
  Prompt = PromptState{};
  Output = OutputState{};
  CallerKeys = CallerKeysState{};
  Hooks = DoorHooks{};
  Shell = ShellState{};
  CurrentPlayer = PlayerRecord{};
  JackpotTable = {};
  Game = GameState{};
  Random = RandomSource{};
  RecordFiles = RecordFileSettings{};
  ScreenReset();
  PortReset();
  // HangUpSignalled is the host's: a signal that came during start-up still
  // ends the call.
}

int DoorMain(const std::string& commandLine) {
  ResetRun();
  int code = 0;
  try {
    RunScreens(Startup(commandLine), ShellScreens);
  } catch (const ProcessExitRequest& exit) {
    code = exit.Code;
  }
  SeatRelease();  // the call is over: the caller may come in again
  return code;
}

}  // namespace torvanix
