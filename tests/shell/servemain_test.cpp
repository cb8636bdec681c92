// The SERVE command line: the port it answers on.
#include "shell/servemain.h"

#include <gtest/gtest.h>

namespace torvanix::test {
namespace {

TEST(ServeCommandLine, ThePort) {
  struct Case {
    const char* Arguments;
    int Port;
  };
  const Case cases[] = {{"", 2323},       {"  ", 2323},  {"0", 0},       {" 4000 ", 4000},
                        {"65535", 65535}, {"65536", -1}, {"123456", -1}, {"-1", -1},
                        {"2323x", -1},    {"1 2", -1},   {"telnet", -1}};
  for (const Case& c : cases) EXPECT_EQ(ServePort(c.Arguments), c.Port) << c.Arguments;
}

}  // namespace
}  // namespace torvanix::test
