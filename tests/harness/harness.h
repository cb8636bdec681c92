// The test harness: every test runs the door in this process, in a fresh
// temporary directory, on the test host (test clock, keyboard and line). A
// test scripts a call as a table of steps the harness takes at the door's
// waits: keys typed at the local keyboard, bytes from the caller, the clock
// moved on, each once the screen shows a text or the time has come. Nothing
// sleeps; a door that waits past its script sees the test clock move on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "drivers/process.h"

namespace torvanix::test {

// One step of a scripted call, taken at a wait of the door once both of its
// conditions hold. Test time is read in hundredths, as the door reads it.
struct Step {
  std::string Until;   // a text the local screen must show first ("" for none)
  std::string Local;   // keys typed at the local keyboard ("\0" + scan code: a special key)
  std::string Caller;  // bytes the caller sends
  double After = 0;    // seconds of test time since the step before
  std::function<void()> Then = nullptr;  // anything else: a snapshot, a hang-up
};

class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Every shared record back to a fresh run's, on a fresh test host, in the
  // same directory.
  void ResetDoor();
  // A remote caller on port 1 of the test line, with or without ANSI.
  void ConnectCaller(bool ansi = true);

  // The script the door's waits take their steps from, replacing any other.
  void Play(std::vector<Step> steps);
  // Steps not taken yet.
  size_t StepsLeft() const;
  // At most this much test time passes at one wait; 0: what the wait asks.
  // It holds for the rest of the test, across later scripts.
  void SetPassSeconds(double seconds);
  // The test clock at a local date and second of the day; the script goes on.
  void SetClock(int year, int month, int day, double secondsOfDay);

  // At once, outside any script.
  void TypeLocal(const std::string& keys);
  void SendCaller(const std::string& bytes);
  void AdvanceClock(double seconds);
  void DropCarrier();

  // Runs the whole door; keys are typed at the local keyboard first.
  int RunDoor(const std::string& commandLine, const std::string& keys = "");
  // What the door sent to the caller since the last call.
  std::string TakeSent();

  void WriteFile(const std::string& name, const std::string& bytes);
  std::string ReadFile(const std::string& name);
  bool HasFile(const std::string& name);

 private:
  std::string OldDirectory;
  std::string Directory;
};

// A file under tests/fixtures/.
std::string FixturePath(const std::string& name);

// For the tests of the real door binary: the binary beside the test binary's
// folder (empty when there is none), how long a door may take before it
// counts as hung, and the set-up a board leaves for a remote caller on COM1
// at 38400 with an ANSI terminal.
std::string RealDoorBinary();
inline constexpr std::chrono::seconds RealDoorPatience{20};
inline const std::string RemoteSettings = "BBSNAME=The Board\r\nDOORTIME=30\r\nHOWHARD=EASY\r\n";
inline const std::string RemoteDoorSys =
    "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nAnn Lee\r\nTOWN\r\n\r\n\r\n\r\n"
    "20\r\n1\r\n01-01-2026\r\n1800\r\n30\r\nGR\r\n";

// Rows 1 to 25 of screen memory, one text a row joined by line ends.
std::string ScreenDump();
bool ScreenShows(const std::string& text);
// How often text stands in bytes.
int CountOf(const std::string& bytes, const std::string& text);

// The run-time error a piece of work raises, 0 when it raises none.
int ErrorOf(const std::function<void()>& work);

// Runs a step that should end the program; its exit code, or -1 when the
// step came back instead.
template <typename Work>
int ExitCodeOf(Work work) {
  try {
    work();
  } catch (const ProcessExitRequest& exit) {
    return exit.Code;
  }
  return -1;
}

// The escape character as text, for byte tables.
inline const std::string E = "\x1b";

}  // namespace torvanix::test
