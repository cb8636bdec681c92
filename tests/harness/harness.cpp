// The harness's set-up (temporary directory, test host) and the script the
// door's waits take their steps from.
#include "tests/harness/harness.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "door/door.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/port.h"
#include "drivers/screen.h"
#include "drivers/signals.h"
#include "drivers/testhost.h"
#include "drivers/testline.h"
#include "shell/doormain.h"
#include "shell/menu.h"

namespace torvanix::test {

namespace {

constexpr double TestDayStart = 12 * 3600;
// A wait that has not ended after two days of test time never will, nor a
// door that waits this often without the script moving on.
constexpr double HungAfter = 86400 * 2;
constexpr long HungWaits = 1000000;

struct ScriptState {
  std::vector<Step> Steps;
  size_t Next = 0;
  double PassSeconds = 0;
  double LastStepAt = 0;
  long IdleWaits = 0;  // waits in a row at which no step was taken
};

ScriptState Script;

bool StepIsDue(const Step& step) {
  if (ClockNow() < Script.LastStepAt + step.After) return false;
  return step.Until.empty() || ScreenShows(step.Until);
}

void TakeStep(const Step& step) {
  Script.LastStepAt = ClockNow();
  Script.IdleWaits = 0;
  ConsoleTypeKeys(step.Local);
  TestLineReceive(step.Caller);
  if (step.Then) step.Then();
}

// Takes every step that is due, in order; false when none was.
bool TakeDueSteps() {
  bool taken = false;
  while (Script.Next < Script.Steps.size() && StepIsDue(Script.Steps[Script.Next])) {
    TakeStep(Script.Steps[Script.Next++]);
    taken = true;
  }
  return taken;
}

// The test time until the next step comes by its time alone (its text, if
// any, already shown), at least a hundredth; a long wait when none does.
double UntilNextStep(double seconds) {
  if (Script.Next >= Script.Steps.size()) return seconds;
  const Step& step = Script.Steps[Script.Next];
  if (!step.Until.empty() && !ScreenShows(step.Until)) return seconds;
  return std::max(Script.LastStepAt + step.After - ClockNow(), 0.01);
}

// A wait of the door: what the script has for it comes at once; with
// nothing due, the time the wait asks for passes, or the time until the next
// step, which then comes in the middle of the wait as a key would.
void ScriptedWait(double seconds) {
  if (TakeDueSteps()) return;
  double pass = std::min(seconds, UntilNextStep(seconds));
  if (Script.PassSeconds > 0) pass = std::min(pass, Script.PassSeconds);
  ClockAdvance(pass);
  if (Clock.TestSeconds > HungAfter || ++Script.IdleWaits > HungWaits) {
    throw std::runtime_error("a wait never ended");
  }
  TakeDueSteps();
}

}  // namespace

void DoorTest::SetUp() {
  OldDirectory = std::filesystem::current_path();
  char pattern[] = "/tmp/torvanix-test-XXXXXX";
  Directory = mkdtemp(pattern);
  std::filesystem::current_path(Directory);
  ResetDoor();
}

void DoorTest::ResetDoor() {
  ResetRun();
  HangUpSignalled = false;
  SetIdentity();  // as start-up sets it, for tests of single operations
  UseTestHost(2026, 12, 23, TestDayStart);
  Script.PassSeconds = 0;
  Play({});
}

void DoorTest::TearDown() {
  std::filesystem::current_path(OldDirectory);
  std::filesystem::remove_all(Directory);
}

void DoorTest::ConnectCaller(bool ansi) {
  Call.LocalRun = false;
  Call.Lines[DropLine::AnsiFlag] = ansi ? "TRUE" : "FALSE";
  PortOpen(1, 0, 8, 0, 2400, 3);
  PortSetCarrierMode(1);
}

void DoorTest::Play(std::vector<Step> steps) {
  Script = ScriptState{std::move(steps), 0, Script.PassSeconds, ClockNow(), 0};
  Clock.TestWaitHook = ScriptedWait;
}

void DoorTest::SetClock(int year, int month, int day, double secondsOfDay) {
  ClockUseTest(year, month, day, secondsOfDay);
  Clock.TestWaitHook = ScriptedWait;
  Script.LastStepAt = ClockNow();
}

size_t DoorTest::StepsLeft() const {
  return Script.Steps.size() - Script.Next;
}

void DoorTest::SetPassSeconds(double seconds) {
  Script.PassSeconds = seconds;
}

void DoorTest::TypeLocal(const std::string& keys) {
  ConsoleTypeKeys(keys);
}

void DoorTest::SendCaller(const std::string& bytes) {
  TestLineReceive(bytes);
}

void DoorTest::AdvanceClock(double seconds) {
  ClockAdvance(seconds);
}

void DoorTest::DropCarrier() {
  TestLine.Carrier = false;
}

std::string DoorTest::TakeSent() {
  std::string sent = TestLine.Sent;
  TestLine.Sent.clear();
  return sent;
}

int DoorTest::RunDoor(const std::string& commandLine, const std::string& keys) {
  ConsoleTypeKeys(keys);
  return DoorMain(commandLine);
}

void DoorTest::WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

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

int ErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const RunTimeError& error) {
    return error.Code;
  }
  return 0;
}

std::string RealDoorBinary() {
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  const std::filesystem::path door = self.parent_path().parent_path() / "torvanix";
  return std::filesystem::exists(door) ? door.string() : "";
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
  for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace torvanix::test
