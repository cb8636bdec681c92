// The waits for the caller and the checks every pass of them makes: the
// time limit, the minutes left and the carrier, inactivity; the paged line
// end. The answer is left in the shell's InputText. When the call must end,
// a wait ends it through the goodbye sequence, and inside the goodbye every
// wait returns at once with an empty answer.
#pragma once

namespace torvanix {

// One key (upper-cased) from the caller or the local keyboard.
void WaitForKey();
// A line of up to 253 characters, with editing, echo and type-ahead.
void InputLine();
void PagedNewLine();
void PagePause();
void ShowTimeWarning();
void CheckTimeLimit();
void WatchCarrier();
// The call must end: on to the goodbye sequence.
[[noreturn]] void EndCall();

}  // namespace torvanix
