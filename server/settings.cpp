// The server's settings from TORVANIX.cfg and its command line, each key
// checked against its range.
#include "server/settings.h"

#include <algorithm>
#include <utility>

#include "door/text.h"

namespace torvanix {

namespace {

// A whole number from lowest to highest; -1 when the text is not one.
int NumberIn(const std::string& text, int lowest, int highest) {
  // At most six digits keep std::stoi within int, and a sign, blank or point is refused, so -1 can
  // only mean refusal. "000080" gives 80; a seventh digit is refused even if it is a leading zero.
  if (text.empty() || text.size() > 6 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  const int number = std::stoi(text);
  return number >= lowest && number <= highest ? number : -1;
}

// The addresses of a list, split at blanks and commas.
std::vector<std::string> AddressList(const std::string& text) {
  std::vector<std::string> addresses;
  std::string word;
  // The added blank ends the last word, which would otherwise be lost. Separators in a row add
  // nothing: "a,, b" gives "a" and "b".
  for (const char c : text + " ") {
    if (c != ' ' && c != ',' && c != '\t') {
      word += c;
    } else if (!word.empty()) {
      addresses.push_back(std::exchange(word, ""));
    }
  }
  return addresses;
}

struct NumberKey {
  const char* Key;
  int ServeSettings::*Field;
  // Both ends are included. Lowest must stay at 0 or above, as a negative result means refusal,
  // and Highest within the six digits NumberIn reads.
  int Lowest, Highest;
};

constexpr NumberKey NumberKeys[] = {{"SERVEPORT", &ServeSettings::Port, 0, 65535},
                                    {"SERVERLOGIN", &ServeSettings::RloginPort, 0, 65535},
                                    {"SERVEWEB", &ServeSettings::WebPort, 0, 65535},
                                    {"SERVEPROMPT", &ServeSettings::PromptSeconds, 1, 3600},
                                    {"SERVECALLS", &ServeSettings::MaxCalls, 1, 100000},
                                    {"SERVEPERADDRESS", &ServeSettings::MaxPerAddress, 1, 100000}};

bool SetAddresses(ServeSettings& settings, const std::string& text) {
  std::vector<std::string> addresses = AddressList(text);
  // A value of blanks and commas alone is refused before the move, so the earlier list stays.
  if (addresses.empty()) return false;
  settings.Addresses = std::move(addresses);
  return true;
}

// Origins are compared in lower case, as a browser sends them.
std::vector<std::string> OriginList(const std::string& text) {
  std::vector<std::string> origins = AddressList(text);
  for (std::string& origin : origins) {
    for (char& c : origin) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return origins;
}

// The ports a way may be turned off by.
bool Optional(int ServeSettings::*field) {
  return field == &ServeSettings::RloginPort || field == &ServeSettings::WebPort;
}

}  // namespace

bool ServeSetting(ServeSettings& settings, const std::string& key, const std::string& value,
                  const std::string& asWritten) {
  if (key == "SERVELISTEN") return SetAddresses(settings, value);
  if (key == "SERVEORIGIN") {
    // Unlike SERVELISTEN, an empty list is accepted here and clears the origins.
    settings.WebOrigins = OriginList(value);
    return true;
  }
  if (key == "SERVEWEBPAGE") {
    // The path keeps its case when the value as written is given; otherwise the upper-cased value
    // has to do.
    settings.WebPage = Trim(asWritten.empty() ? value : asWritten);
    return true;
  }
  for (const NumberKey& number : NumberKeys) {
    if (key != number.Key) continue;
    // An rlogin or web port left empty or "NO" is not answered.
    if (Optional(number.Field) && (value.empty() || value == "NO")) {
      // Off is -1 because 0 is a number the port keys accept. SERVEPORT has no such way out: left
      // empty, it is refused below.
      settings.*number.Field = -1;
      return true;
    }
    const int n = NumberIn(Trim(value), number.Lowest, number.Highest);
    if (n < 0) return false;
    settings.*number.Field = n;
  }
  return true;
}

// The caller passes why empty: any text in it after a word counts as that word's failure. Ports
// are written as their words are read, addresses only once every word has passed.
bool ServeArguments(ServeSettings& settings, const std::vector<std::string>& words,
                    std::string& why) {
  std::vector<std::string> addresses;
  bool portGiven = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const bool takesValue = word == "--rlogin" || word == "--web" || word == "--listen";
    // Checked before either ++i below, which would otherwise read past the last word.
    if (takesValue && i + 1 == words.size()) {
      why = word + " needs a value";
      return false;
    }
    if (word == "--listen") {
      addresses.push_back(words[++i]);
    } else if (word == "--rlogin" || word == "--web") {
      int& port = word == "--web" ? settings.WebPort : settings.RloginPort;
      port = NumberIn(words[++i], 0, 65535);
      if (port < 0) why = word + " takes a port from 0 to 65535";
    } else if (!portGiven && NumberIn(word, 0, 65535) >= 0) {
      // Only the first bare number is the port: "23 24" sets 23, then fails on 24.
      settings.Port = NumberIn(word, 0, 65535);
      portGiven = true;
    } else {
      why = "not a port or an option: " + word;
    }
    if (!why.empty()) return false;
  }
  // Addresses given here replace the configured list instead of adding to it; with no --listen
  // that list stands.
  if (!addresses.empty()) settings.Addresses = addresses;
  return true;
}

}  // namespace torvanix
