// The sysop's split-keyboard chat with the caller (F7): the caller's typing
// in cyan, the sysop's in white, on both screens, with a word wrap past
// column 72. Only the sysop's ESC ends it.
#pragma once

#include <string>

namespace torvanix {

// key: emptied by the caller; holds ESC on return.
void SysopChat(std::string& key);

}  // namespace torvanix
