// Bringing the host up for a run and down again: signals and the console.
#pragma once

namespace torvanix {

// local: the run is at the console alone, so the terminal is the sysop's and
// the console opens at once; for a caller it opens once the line is known.
void PlatformStart(bool local);
void PlatformStop();

}  // namespace torvanix
