// The door bulletins: the month's score board as plain text, ANSI and RIP.
#pragma once

namespace torvanix {

void WriteBulletins();

}  // namespace torvanix
