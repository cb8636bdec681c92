// Terminal input and inactivity: the three quick checks every pass of a wait
// makes. GetKey takes one key from the caller or the local keyboard,
// CheckInactivity warns an idle caller and sends one back, ShowMinutesLeft
// keeps the minutes left in the status area.
#pragma once

#include <string>

#include "door/door.h"

namespace torvanix {

// One key from the caller or the local keyboard, upper-cased; an Enter that
// came with a caller's key in the same burst goes with it.
void GetKey(std::string& key);

// Each as of now, or as of a pass's one reading of the clock.
void CheckInactivity(IdleWatch& watch);
void CheckInactivity(IdleWatch& watch, double now);
void ShowMinutesLeft(double callEndTime);
void ShowMinutesLeft(double callEndTime, double now);
// Minutes left as ShowMinutesLeft shows them: floor((end - now) / 60) with its blank.
std::string MinutesLeftText(double callEndTime);

}  // namespace torvanix
