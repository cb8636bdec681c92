// The screen hand-over: each screen runs and names the screen that follows,
// and a jump from deep inside a wait (the call is over) unwinds to the loop
// first, so a caller who plays again and again runs in constant stack. The
// screens are the layers above's own: they hand the loop their table, the
// screen a missing entry stands for, and the goodbye the jump goes on with.
#pragma once

#include <span>

#include "drivers/process.h"

namespace torvanix {

// Thrown by a wait whose call is over: the loop goes on with the goodbye.
struct GoodbyeJump {};

// Leaves whatever runs now for the goodbye screen.
[[noreturn]] void JumpToGoodbye();

template <typename Screen>
struct ScreenEntry {
  Screen Id;
  Screen (*Run)();
};

template <typename Screen>
struct ScreenTable {
  std::span<const ScreenEntry<Screen>> Entries;
  Screen Fallback;  // for a screen missing from the table
  Screen Goodbye;   // where a jump goes on
};

// An error outside any guarded step, for the error trap at location 0: true
// to run the screen again, false when the trap's prints jumped to the
// goodbye. Without a trap, or when it declines, the program ends.
bool TrapUnguarded(const RunTimeError& error);

template <typename Screen>
Screen RunScreen(Screen id, const ScreenTable<Screen>& table) {
  for (const ScreenEntry<Screen>& entry : table.Entries) {
    if (entry.Id == id) return entry.Run();
  }
  return table.Fallback;
}

// Runs screens from `first` until the program ends.
template <typename Screen>
[[noreturn]] void RunScreens(Screen first, const ScreenTable<Screen>& table) {
  Screen next = first;
  for (;;) {
    try {
      next = RunScreen(next, table);
    } catch (const GoodbyeJump&) {
      next = table.Goodbye;
    } catch (const RunTimeError& error) {
      if (!TrapUnguarded(error)) next = table.Goodbye;
    }
  }
}

}  // namespace torvanix
