// The whole door for one command line, as the entry point and the tests run it.
#include "drivers/port.h"
#include "drivers/screen.h"
#include "game/game.h"
#include "records/records.h"
#include "shell/flow.h"
#include "shell/shell.h"

namespace torvanix {

ProgramIdentity Identity;
DoorConfig Config;
CallState Call;
TimeState Time;
OutputState Output;
DoorHooks Hooks;
ShellState Shell;

void DoorReset() {
  Identity = ProgramIdentity{};
  Config = DoorConfig{};
  Call = CallState{};
  Time = TimeState{};
  Output = OutputState{};
  Hooks = DoorHooks{};
}

void ShellReset() {
  DoorReset();
  Shell = ShellState{};
  CurrentPlayer = PlayerRecord{};
  JackpotTable = {};
  Game = GameState{};
  ScreenReset();
  PortReset();
}

int DoorMain(const std::string& commandLine) {
  try {
    RunScreens(Startup(commandLine));
  } catch (const ProcessExitRequest& exit) {
    return exit.Code;
  }
  return 0;
}

}  // namespace torvanix
