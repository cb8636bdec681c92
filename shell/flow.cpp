// The screen loop and its dispatch table.
#include "shell/flow.h"

#include "door/door.h"
#include "shell/shell.h"

namespace torvanix {

namespace {

struct ScreenEntry {
  ShellScreen Id;
  ShellScreen (*Run)();
};

constexpr ScreenEntry Screens[] = {{ShellScreen::MainMenu, MainMenu},
                                   {ShellScreen::ShowMenu, ShowMenu},
                                   {ShellScreen::AskAnsi, AskAnsi},
                                   {ShellScreen::LeaveGame, LeaveGame},
                                   {ShellScreen::SelectMachine, SelectMachine}};

ShellScreen RunOne(ShellScreen id) {
  for (const ScreenEntry& entry : Screens) {
    if (entry.Id == id) return entry.Run();
  }
  return ShellScreen::ShowMenu;
}

}  // namespace

void JumpTo(ShellScreen to) {
  throw ScreenJump{to};
}

void RunScreens(ShellScreen first) {
  ShellScreen next = first;
  for (;;) {
    try {
      next = RunOne(next);
    } catch (const ScreenJump& jump) {
      next = jump.To;
    } catch (const RunTimeError& error) {
      // An error outside any guarded step: a retry runs the screen again.
      if (Hooks.ErrorTrap == nullptr || !Hooks.ErrorTrap(error.Code, 0)) EndUntrapped();
    }
  }
}

}  // namespace torvanix
