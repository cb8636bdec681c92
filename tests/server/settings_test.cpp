// The server's settings: the SERVE command line (its port, --rlogin and
// --listen) and the TORVANIX.cfg keys, each refused out of its range with
// the setting left as it was.
#include "server/settings.h"

#include <gtest/gtest.h>

#include <sstream>

namespace torvanix::test {
namespace {

// Splits at whitespace, and a run of blanks yields no empty word, so "" and "  " both give an
// empty list.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Each row starts from fresh settings and an empty reason, so no row can pass on what an earlier
// one left behind.
TEST(ServeCommandLine, ThePort) {
  struct Case {
    const char* Arguments;
    int Port;  // -1: refused
  };
  // With no words the port stays at 2323. The pair 65535 and 65536 marks the upper end of the
  // range, 0 is still taken, and "1 2" is refused although each word alone would be a port.
  const Case cases[] = {{"", 2323},       {"  ", 2323},  {"0", 0},       {" 4000 ", 4000},
                        {"65535", 65535}, {"65536", -1}, {"123456", -1}, {"-1", -1},
                        {"2323x", -1},    {"1 2", -1},   {"telnet", -1}};
  for (const Case& c : cases) {
    ServeSettings settings;
    std::string why;
    const bool taken = ServeArguments(settings, Words(c.Arguments), why);
    // After a refusal the port itself is not looked at: -1 takes its place to match the table.
    EXPECT_EQ(taken ? settings.Port : -1, c.Port) << c.Arguments;
    // A reason must be given exactly when the arguments are refused.
    EXPECT_EQ(why.empty(), taken) << c.Arguments;
  }
}

TEST(ServeCommandLine, RloginAndListenAddresses) {
  ServeSettings settings;
  std::string why;
  ASSERT_TRUE(
      ServeArguments(settings, Words("--listen ::1 4000 --rlogin 513 --listen 10.0.0.2"), why))
      << why;
  EXPECT_EQ(settings.Port, 4000);
  EXPECT_EQ(settings.RloginPort, 513);
  EXPECT_EQ(settings.Addresses, (std::vector<std::string>{"::1", "10.0.0.2"}));

  // Loopback alone unless told, no rlogin unless asked.
  const ServeSettings defaults;
  EXPECT_EQ(defaults.Addresses, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(defaults.RloginPort, -1);
  EXPECT_EQ(defaults.WebPort, -1);
  ServeSettings web;
  // --web takes one word only: 8080 goes to it and the 0 after it is the telnet port, which would
  // otherwise still be 2323.
  ASSERT_TRUE(ServeArguments(web, Words("--web 8080 0"), why)) << why;
  EXPECT_EQ(web.WebPort, 8080);
  EXPECT_EQ(web.Port, 0);

  // An option with its value missing is refused just as one with a value out of range or not a
  // number.
  for (const char* bad : {"--rlogin", "--listen", "--rlogin 70000", "--rlogin x", "--web",
                          "--web 70000", "--web -1"}) {
    ServeSettings refused;
    EXPECT_FALSE(ServeArguments(refused, Words(bad), why)) << bad;
  }
}

TEST(ServeConfigKeys, EachKeyInItsRange) {
  struct Case {
    const char* Key;
    const char* Value;
    bool Taken;
    // A pointer to member, so that each row names the field it checks and one loop serves them
    // all.
    int ServeSettings::*Field;
    int Expected;  // the field after the setting
  };
  // Untouched defaults: a refused row expects its field to equal the one here, whatever the
  // default is.
  const ServeSettings d;
  // NO or an empty value gives -1, the port value for a service that is off. BBSNAME is accepted
  // yet changes no port, so a key that is not the server's own is no error.
  const Case cases[] = {
      {"SERVEPORT", "4000", true, &ServeSettings::Port, 4000},
      {"SERVEPORT", "65536", false, &ServeSettings::Port, d.Port},
      {"SERVERLOGIN", "513", true, &ServeSettings::RloginPort, 513},
      {"SERVERLOGIN", "NO", true, &ServeSettings::RloginPort, -1},
      {"SERVEWEB", "8080", true, &ServeSettings::WebPort, 8080},
      {"SERVEWEB", "NO", true, &ServeSettings::WebPort, -1},
      {"SERVEWEB", "", true, &ServeSettings::WebPort, -1},
      {"SERVEWEB", "HTTP", false, &ServeSettings::WebPort, d.WebPort},
      {"SERVEPROMPT", "30", true, &ServeSettings::PromptSeconds, 30},
      {"SERVEPROMPT", "0", false, &ServeSettings::PromptSeconds, d.PromptSeconds},
      {"SERVECALLS", "500", true, &ServeSettings::MaxCalls, 500},
      {"SERVECALLS", "MANY", false, &ServeSettings::MaxCalls, d.MaxCalls},
      {"SERVEPERADDRESS", "3", true, &ServeSettings::MaxPerAddress, 3},
      {"SERVEPERADDRESS", "-3", false, &ServeSettings::MaxPerAddress, d.MaxPerAddress},
      {"BBSNAME", "A BOARD", true, &ServeSettings::Port, d.Port},
  };
  for (const Case& c : cases) {
    ServeSettings settings;
    EXPECT_EQ(ServeSetting(settings, c.Key, c.Value), c.Taken) << c.Key << " = " << c.Value;
    EXPECT_EQ(settings.*c.Field, c.Expected) << c.Key << " = " << c.Value;
  }
  ServeSettings settings;
  EXPECT_TRUE(ServeSetting(settings, "SERVELISTEN", "127.0.0.1, ::1"));
  EXPECT_EQ(settings.Addresses, (std::vector<std::string>{"127.0.0.1", "::1"}));
  // A list with only blanks between its commas names no address. The same settings are used again
  // on purpose: the two addresses taken above must outlast the refusal.
  EXPECT_FALSE(ServeSetting(settings, "SERVELISTEN", " , "));
  EXPECT_EQ(settings.Addresses.size(), 2u);
}

// The page's directory keeps its case; origins are lower-cased, as a
// browser sends them.
TEST(ServeConfigKeys, ThePageAndTheOriginsAllowed) {
  ServeSettings settings;
  // The third argument is the value in capitals, the fourth the value as written. The page comes
  // from the fourth, with the blanks around it trimmed.
  EXPECT_TRUE(ServeSetting(settings, "SERVEWEBPAGE", "/SRV/BBS/WEB", " /srv/BBS/web "));
  EXPECT_EQ(settings.WebPage, "/srv/BBS/web");
  EXPECT_TRUE(
      ServeSetting(settings, "SERVEORIGIN", "HTTPS://BBS.EXAMPLE.ORG, HTTP://LOCALHOST:8080"));
  EXPECT_EQ(settings.WebOrigins,
            (std::vector<std::string>{"https://bbs.example.org", "http://localhost:8080"}));
}

}  // namespace
}  // namespace torvanix::test
