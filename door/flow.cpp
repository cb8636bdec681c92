// The screen loop's jump and its error trap at location 0.
#include "door/flow.h"

#include "door/door.h"

namespace torvanix {

void JumpToGoodbye() {
  throw GoodbyeJump{};
}

// The trap's own prints can leave by a jump (the call ending), which goes on
// with the goodbye.
bool TrapUnguarded(const RunTimeError& error) {
  try {
    if (Hooks.ErrorTrap == nullptr || !Hooks.ErrorTrap(error, TrapLocation::None)) {
      EndUntrapped();
    }
  } catch (const GoodbyeJump&) {
    return false;
  }
  return true;
}

}  // namespace torvanix
