// TORVANIX.cfg: the sysop's settings, read once at start-up.
#pragma once

#include <string>
#include <string_view>

namespace torvanix {

// Reads the configuration into Config (a missing or short file forces a
// local run), then logs the caller on.
void ReadConfig();

// One line of the file: false when it is a comment or holds no "=".
// The value is upper-cased, as settings are compared; asWritten, when given,
// receives it in the sysop's own case.
bool ParseConfigLine(std::string_view line, std::string& key, std::string& value,
                     std::string* asWritten = nullptr);
// Stores one setting in Config; keys not known are dropped.
void StoreSetting(const std::string& key, const std::string& value,
                  const std::string& asWritten = "");

}  // namespace torvanix
