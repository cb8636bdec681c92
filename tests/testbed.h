// The test bench: every test runs the door in a fresh temporary directory on
// the test clock, the test keyboard and the test line.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "drivers/process.h"

namespace torvanix::test {

class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Every shared record back to a fresh run's, in the same directory.
  void ResetDoor();
  // A remote caller on port 1 of the test line, with or without ANSI.
  void ConnectCaller(bool ansi = true);
  // What the door sent to the caller since the last call.
  std::string TakeSent();
  // Runs the whole door with the keys typed at the local keyboard.
  int RunDoor(const std::string& commandLine, const std::string& keys);
  void WriteFile(const std::string& name, const std::string& bytes);
  std::string ReadFile(const std::string& name);
  bool HasFile(const std::string& name);

 private:
  std::string OldDirectory;
  std::string Directory;
};

// A file under tests/fixtures/.
std::string FixturePath(const std::string& name);

// Rows 1 to 25 of screen memory, one text a row joined by line ends.
std::string ScreenDump();
bool ScreenShows(const std::string& text);
// How often text stands in bytes.
int CountOf(const std::string& bytes, const std::string& text);

// Runs a step that should end the program; its exit code, or -1 when the
// step came back instead.
template <typename Step>
int ExitCodeOf(Step step) {
  try {
    step();
  } catch (const ProcessExitRequest& exit) {
    return exit.Code;
  }
  return -1;
}

// The escape character as text, for byte tables.
inline const std::string E = "\x1b";

}  // namespace torvanix::test
