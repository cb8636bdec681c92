// Bringing the host up for a run and down again: signals and the console.
#pragma once

namespace torvanix {

// local: the run is at the console alone, so the terminal is the sysop's
// even when it is also standard input.
void PlatformStart(bool local);
void PlatformStop();

}  // namespace torvanix
