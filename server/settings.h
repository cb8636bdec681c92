// The server's settings: its TORVANIX.cfg keys (SERVEPORT, SERVERLOGIN,
// SERVEWEB, SERVEWEBPAGE, SERVEORIGIN, SERVELISTEN, SERVEPROMPT, SERVECALLS,
// SERVEPERADDRESS) and its command line,
// `SERVE [PORT] [--rlogin PORT] [--web PORT] [--listen ADDRESS]...`, which
// wins.
#pragma once

#include <string>
#include <vector>

#include "server/serve.h"

namespace torvanix {

// One TORVANIX.cfg setting (key and value upper-cased, the value also as
// written, for a path): false when the key is the server's and its value
// is not one it takes (the setting is then left as it was); keys not the
// server's are true and ignored.
bool ServeSetting(ServeSettings& settings, const std::string& key, const std::string& value,
                  const std::string& asWritten = "");
// The command line's words after SERVE: false, with the reason in why,
// when they are not the command's.
bool ServeArguments(ServeSettings& settings, const std::vector<std::string>& words,
                    std::string& why);

}  // namespace torvanix
