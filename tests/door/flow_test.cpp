// The screen hand-over on a table of scripted screens: screens follow each
// other as they name them or jump to the goodbye, a screen missing from the
// table is the menu, run-time errors outside a guarded step reach the error trap at
// location 0 (a retry runs the screen again; without a trap, or when the trap
// declines, the program ends), and many hand-overs run in constant stack.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "door/door.h"
#include "door/flow.h"
#include "drivers/process.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

// The screens of a program like the door's own.
enum class Screen { MainMenu, ShowMenu, AskAnsi, LeaveGame, SelectMachine };

// What a scripted screen does when it runs.
enum class Does {
  End,           // ends the program with LeftCode
  HandOver,      // returns To
  JumpFromDeep,  // jumps to the goodbye from calls nested inside the screen
  Fail,          // raises Code
  FailOddRuns,   // raises Code at its first, third, ... run, hands over to To at the others
};

struct Plan {
  Does What = Does::End;
  Screen To = Screen::MainMenu;
  int Code = ErrorCode::FileNotFound;
};

constexpr int LeftCode = 5;
constexpr int JumpDepth = 40;

struct FlowRun {
  std::map<Screen, Plan> Plans;
  std::vector<Screen> Visits;
  std::map<Screen, int> Runs;
  std::vector<std::pair<int, int>> TrapCalls;  // code, location
  int EndAfter = 0;                            // ends the program after this many runs; 0: never
  uintptr_t LowestFrame = UINTPTR_MAX;
  uintptr_t HighestFrame = 0;
};

FlowRun Flow;

// Calls nested inside a screen, as the waits of a screen are.
void JumpFromDepth(int depth) {
  if (depth < 0) return;
  if (depth == 0) JumpToGoodbye();
  JumpFromDepth(depth - 1);
}

void NoteFrame(const void* frame) {
  const auto at = reinterpret_cast<uintptr_t>(frame);
  Flow.LowestFrame = std::min(Flow.LowestFrame, at);
  Flow.HighestFrame = std::max(Flow.HighestFrame, at);
}

template <Screen Id>
Screen Scripted() {
  NoteFrame(__builtin_frame_address(0));
  Flow.Visits.push_back(Id);
  const int runs = ++Flow.Runs[Id];
  if (Flow.EndAfter > 0 && static_cast<int>(Flow.Visits.size()) >= Flow.EndAfter) {
    ProcessExit(LeftCode);
  }
  const Plan plan = Flow.Plans[Id];
  switch (plan.What) {
    case Does::End:
      ProcessExit(LeftCode);
    case Does::HandOver:
      return plan.To;
    case Does::JumpFromDeep:
      JumpFromDepth(JumpDepth);
      return Screen::MainMenu;  // never reached: the jump does not come back
    case Does::Fail:
      RaiseRunTimeError(plan.Code);
    case Does::FailOddRuns:
      if (runs % 2 == 1) RaiseRunTimeError(plan.Code);
      return plan.To;
  }
  return Screen::MainMenu;
}

constexpr ScreenEntry<Screen> EveryScreen[] = {
    {Screen::MainMenu, Scripted<Screen::MainMenu>},
    {Screen::ShowMenu, Scripted<Screen::ShowMenu>},
    {Screen::AskAnsi, Scripted<Screen::AskAnsi>},
    {Screen::LeaveGame, Scripted<Screen::LeaveGame>},
    {Screen::SelectMachine, Scripted<Screen::SelectMachine>},
};

std::vector<ScreenEntry<Screen>> TableWithout(const std::vector<Screen>& missing) {
  std::vector<ScreenEntry<Screen>> table;
  for (const ScreenEntry<Screen>& entry : EveryScreen) {
    if (std::find(missing.begin(), missing.end(), entry.Id) == missing.end()) {
      table.push_back(entry);
    }
  }
  return table;
}

// The exit code the screens end with; -2 when a jump left the loop.
int RunToTheEnd(Screen first, const std::vector<ScreenEntry<Screen>>& entries) {
  const ScreenTable<Screen> table{entries, Screen::ShowMenu, Screen::LeaveGame};
  try {
    return ExitCodeOf([&] { RunScreens(first, table); });
  } catch (const GoodbyeJump&) {
    return -2;
  }
}

bool RetryingTrap(const RunTimeError& error, int location) {
  Flow.TrapCalls.emplace_back(error.Code, location);
  return true;
}

bool DecliningTrap(const RunTimeError& error, int location) {
  Flow.TrapCalls.emplace_back(error.Code, location);
  return false;
}

// A trap whose prints end the call: it leaves by a jump to the goodbye.
bool JumpingTrap(const RunTimeError& error, int location) {
  Flow.TrapCalls.emplace_back(error.Code, location);
  JumpToGoodbye();
}

class FlowTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Flow = FlowRun{};
  }
};

TEST_F(FlowTest, ScreensGoOnWithTheScreenTheyName) {
  using enum Screen;
  struct Case {
    const char* Name;
    Screen First;
    std::vector<Screen> Missing;
    std::map<Screen, Plan> Plans;
    std::vector<Screen> Visits;
  };
  const Case cases[] = {
      {"handed over in order",
       MainMenu,
       {},
       {{MainMenu, {Does::HandOver, SelectMachine}},
        {SelectMachine, {Does::HandOver, AskAnsi}},
        {AskAnsi, {Does::HandOver, LeaveGame}}},
       {MainMenu, SelectMachine, AskAnsi, LeaveGame}},
      {"jumped from deep inside",
       MainMenu,
       {},
       {{MainMenu, {Does::JumpFromDeep}}},
       {MainMenu, LeaveGame}},
      {"a first screen not in the table", AskAnsi, {AskAnsi}, {}, {ShowMenu}},
      {"handed over to a screen not in the table",
       MainMenu,
       {SelectMachine},
       {{MainMenu, {Does::HandOver, SelectMachine}}},
       {MainMenu, ShowMenu}},
      {"jumped to a goodbye not in the table",
       MainMenu,
       {LeaveGame},
       {{MainMenu, {Does::JumpFromDeep}}},
       {MainMenu, ShowMenu}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Flow = FlowRun{};
    Flow.Plans = c.Plans;
    EXPECT_EQ(RunToTheEnd(c.First, TableWithout(c.Missing)), LeftCode);
    EXPECT_EQ(Flow.Visits, c.Visits);
  }
}

TEST_F(FlowTest, AnErrorOutsideAGuardedStepGoesToTheTrapAtLocationZero) {
  using enum Screen;
  using TrapFunction = bool (*)(const RunTimeError&, int);
  struct Case {
    const char* Name;
    TrapFunction Trap;
    Does MainMenuDoes;
    int ExitCode;
    std::vector<Screen> Visits;
    std::vector<std::pair<int, int>> TrapCalls;
  };
  const Case cases[] = {
      {"a retry runs the screen again",
       RetryingTrap,
       Does::FailOddRuns,
       LeftCode,
       {MainMenu, MainMenu, LeaveGame},
       {{ErrorCode::FileNotFound, TrapLocation::None}}},
      {"no trap ends the program", nullptr, Does::Fail, 0, {MainMenu}, {}},
      {"a trap that declines ends the program",
       DecliningTrap,
       Does::Fail,
       0,
       {MainMenu},
       {{ErrorCode::FileNotFound, TrapLocation::None}}},
      {"a trap that jumps goes on with the goodbye",
       JumpingTrap,
       Does::Fail,
       LeftCode,
       {MainMenu, LeaveGame},
       {{ErrorCode::FileNotFound, TrapLocation::None}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Flow = FlowRun{};
    Flow.Plans = {{MainMenu, {c.MainMenuDoes, LeaveGame}}};
    Hooks.ErrorTrap = c.Trap;
    EXPECT_EQ(RunToTheEnd(MainMenu, TableWithout({})), c.ExitCode);
    EXPECT_EQ(Flow.Visits, c.Visits);
    EXPECT_EQ(Flow.TrapCalls, c.TrapCalls);
  }
}

// A caller who plays again and again: hand-overs, jumps from deep inside and
// retried errors, a thousand screens, each run on the same stack depth as
// the first.
TEST_F(FlowTest, AThousandHandOversRunInConstantStack) {
  using enum Screen;
  constexpr uintptr_t StackBound = 16 * 1024;
  Flow.Plans = {{MainMenu, {Does::HandOver, SelectMachine}},
                {SelectMachine, {Does::JumpFromDeep}},
                {LeaveGame, {Does::HandOver, AskAnsi}},
                {AskAnsi, {Does::FailOddRuns, ShowMenu}},
                {ShowMenu, {Does::JumpFromDeep}}};
  Flow.EndAfter = 1001;  // ends on a retried run, so every failed run was trapped
  Hooks.ErrorTrap = RetryingTrap;
  EXPECT_EQ(RunToTheEnd(MainMenu, TableWithout({})), LeftCode);
  ASSERT_EQ(Flow.Visits.size(), 1001u);
  EXPECT_EQ(Flow.TrapCalls.size(), static_cast<size_t>(Flow.Runs[AskAnsi] + 1) / 2);
  EXPECT_GT(Flow.TrapCalls.size(), 100u);
  EXPECT_LT(Flow.HighestFrame - Flow.LowestFrame, StackBound);
}

}  // namespace
}  // namespace torvanix::test
