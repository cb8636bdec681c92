// The test bench's set-up: temp directory, test clock, keyboard and line.
#include "tests/testbed.h"
#include "drivers/testline.h"
#include "shell/doormain.h"
#include "shell/menu.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/idle.h"
#include "drivers/port.h"
#include "drivers/screen.h"
#include "drivers/testhost.h"
#include "shell/shell.h"

namespace torvanix::test {

namespace {

constexpr double TestDayStart = 12 * 3600;
// A wait that has not ended after a day of test time never will.
constexpr double HungAfter = 86400 * 2;

// Stands in for sleeping: a wait moves the test clock on and returns at once, so a five second
// hold costs no real time. The throw turns an endless wait loop into a failed test instead of a
// stuck run.
void MoveClockOn(double seconds) {
  ClockAdvance(seconds);
  if (Clock.TestSeconds > HungAfter) throw std::runtime_error("a wait never ended");
}

}  // namespace

void DoorTest::SetUp() {
  OldDirectory = std::filesystem::current_path();
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/torvanix-test-XXXXXX";
  Directory = mkdtemp(pattern);
  std::filesystem::current_path(Directory);
  ResetDoor();
}

// Resets records only; files written by an earlier case stay. Settings and the caller's connection
// must be made again afterwards.
void DoorTest::ResetDoor() {
  ResetRun();
  // The record files a door's identity names; Startup sets the same.
  Identity.JackpotFileName = "TORVANIX.DAT";
  Identity.PlayerFileName = "TORVANIX.PLY";
  UseTestHost(2026, 12, 23, TestDayStart);
  Clock.TestWaitHook = MoveClockOn;
}

void DoorTest::TearDown() {
  // Leave the directory before removing it, or the next SetUp would ask for a current path that no
  // longer exists.
  std::filesystem::current_path(OldDirectory);
  std::filesystem::remove_all(Directory);
}

void DoorTest::ConnectCaller(bool ansi) {
  Call.LocalMode = 0;
  Call.Lines[10] = ansi ? "TRUE" : "FALSE";
  PortOpen(1, 0, 8, 0, 2400, 3);
  PortSetCarrierMode(1);
}

std::string DoorTest::TakeSent() {
  std::string sent = TestLine.Sent;
  // Cleared so that the next call returns only what is sent after this one.
  TestLine.Sent.clear();
  return sent;
}

int DoorTest::RunDoor(const std::string& commandLine, const std::string& keys) {
  // Keys are queued first because DoorMain returns only when the run is over.
  ConsoleTypeKeys(keys);
  return DoorMain(commandLine);
}

void DoorTest::WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

// A missing file reads as an empty string; HasFile tells the two apart.
std::string DoorTest::ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool DoorTest::HasFile(const std::string& name) {
  return std::filesystem::exists(name);
}

std::string FixturePath(const std::string& name) {
  return std::string(TORVANIX_FIXTURES_DIR) + "/" + name;
}

std::string ScreenDump() {
  std::string dump;
  for (int row = 1; row <= ScreenRows; ++row) dump += ScreenText(row) + "\n";
  return dump;
}

bool ScreenShows(const std::string& text) {
  return ScreenDump().find(text) != std::string::npos;
}

int CountOf(const std::string& bytes, const std::string& text) {
  int count = 0;
  // Steps on by one byte, so overlapping matches count: "aa" stands twice in "aaa".
  for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace torvanix::test
