// The screen loop.
#include "door/flow.h"

#include "door/door.h"

namespace torvanix {

namespace {

ShellScreen RunOne(ShellScreen id, std::span<const ScreenEntry> screens) {
  for (const ScreenEntry& entry : screens) {
    if (entry.Id == id) return entry.Run();
  }
  return ShellScreen::ShowMenu;
}

}  // namespace

void JumpTo(ShellScreen to) {
  throw ScreenJump{to};
}

void RunScreens(ShellScreen first, std::span<const ScreenEntry> screens) {
  ShellScreen next = first;
  for (;;) {
    try {
      next = RunOne(next, screens);
    } catch (const ScreenJump& jump) {
      next = jump.To;
    } catch (const RunTimeError& error) {
      // An error outside any guarded step: a retry runs the screen again.
      if (Hooks.ErrorTrap == nullptr || !Hooks.ErrorTrap(error.Code, TrapLocation::None))
        EndUntrapped();
    }
  }
}

}  // namespace torvanix
