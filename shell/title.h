// The title screen shown once a call, and the instructions pager.
#pragma once

namespace torvanix {

void ShowTitle();
void ShowInstructions();

}  // namespace torvanix
