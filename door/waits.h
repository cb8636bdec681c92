// The waits for the caller and the checks every pass of them makes: the
// time limit, the minutes left and the carrier, inactivity; the paged line
// end. The answer is left in Prompt.InputText. When the call is over, a wait
// leaves for the goodbye sequence (JumpToGoodbye), and inside the goodbye
// every wait returns at once with an empty answer.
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
// In a call with a caller on the line: the carrier check, and a carrier lost
// now leaves for the goodbye.
void LeaveIfCarrierLost();
// The call is over and the goodbye not running: on to the goodbye.
void LeaveIfCallOver();

}  // namespace torvanix
