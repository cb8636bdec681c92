// The door bulletins: the framed score board of the player file written at
// the end of each call as plain text (MONOBULL), with ANSI colour (ANSIBULL)
// and wrapped in RIPscrip (RIPBULL), each switched off by an empty setting.
#pragma once

namespace torvanix {

void WriteBulletins();

}  // namespace torvanix
