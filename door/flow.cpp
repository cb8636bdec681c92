// The screen loop.
#include "door/flow.h"

#include "door/door.h"

namespace torvanix {

namespace {

// An error outside any guarded step: a retry runs the screen again. The
// trap's own prints can leave by a jump (the call ending), which goes on
// with the screen it names.
ShellScreen TrapUnguarded(const RunTimeError& error, ShellScreen again) {
  try {
    if (Hooks.ErrorTrap == nullptr || !Hooks.ErrorTrap(error, TrapLocation::None)) {
      EndUntrapped();
    }
  } catch (const ScreenJump& jump) {
    return jump.To;
  }
  return again;
}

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
      next = TrapUnguarded(error, next);
    }
  }
}

}  // namespace torvanix
