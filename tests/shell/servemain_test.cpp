// The SERVE command's refusals before it listens: arguments that are not
// its own, and rlogin in a door directory whose COM1DEV would take the
// place of the caller's socket.
#include "shell/servemain.h"

#include <gtest/gtest.h>

#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

class ServeCommandTest : public DoorTest {};

// The address cannot be listened on: a command let through would end with
// 1, not the refusal's 2.
TEST_F(ServeCommandTest, RefusesWhatItCannotAnswer) {
  const std::string nowhere = " --listen 256.0.0.1";
  WriteFile("TORVANIX.cfg", "BBSNAME = A Board\r\nCOM1DEV = FD:5\r\n");
  EXPECT_EQ(ServeMain("--rlogin 0" + nowhere), 2);
  WriteFile("TORVANIX.cfg", "BBSNAME = A Board\r\nSERVERLOGIN = 0\r\nCOM1DEV = /dev/ttyS0\r\n");
  EXPECT_EQ(ServeMain("0" + nowhere), 2);
  EXPECT_EQ(ServeMain("0 --web 80" + nowhere), 2);
  // Without COM1DEV the same command goes on to listen.
  WriteFile("TORVANIX.cfg", "BBSNAME = A Board\r\nSERVERLOGIN = 0\r\n");
  EXPECT_EQ(ServeMain("0" + nowhere), 1);
}

}  // namespace
}  // namespace torvanix::test
