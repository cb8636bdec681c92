// The sysop's status area on rows 24 and 25 (never sent to the caller), and
// the message shown when the sysop sends the caller back to the board.
#pragma once

#include <string>

namespace torvanix {

void DrawStatusLine(std::string& scratch);
void SysopReturnRequest(std::string& scratch);

}  // namespace torvanix
