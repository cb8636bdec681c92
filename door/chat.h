// The sysop's split-keyboard chat with the caller (F7): the caller's typing
// in cyan, the sysop's in white, on both screens, with a word wrap past
// column 72. The sysop's ESC ends it, and so does the caller's carrier loss.
#pragma once

#include <string>

namespace torvanix {

// key: emptied by the caller; holds ESC on return.
void SysopChat(std::string& key);

}  // namespace torvanix
