// The main menu under keys it does not take: a burst of them (a paste, line
// noise, a flood of NULs) shows the menu once more and writes the caller's
// record once, while every key the menu takes keeps its answer.
#include <sys/inotify.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/flow.h"
#include "drivers/clock.h"
#include "shell/menu.h"
#include "shell/shell.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

const std::string MenuPrompt = "Choice -=> ";

// Counts the writes of one file in the test's directory, as the kernel
// reports them: each record written in place, each rebuild renamed over it.
class FileWrites {
 public:
  explicit FileWrites(std::string name)
      : Name(std::move(name)), Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // The closes keep two writes in a row from merging into one report.
    inotify_add_watch(Fd, ".", IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
  }
  ~FileWrites() { close(Fd); }
  FileWrites(const FileWrites&) = delete;
  FileWrites& operator=(const FileWrites&) = delete;

  int Count() {
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = read(Fd, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && Name == event->name && (event->mask & (IN_MODIFY | IN_MOVED_TO)))
          ++Writes;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return Writes;
  }

 private:
  std::string Name;
  int Fd;
  int Writes = 0;
};

// A caller's burst as the line brings it: in pieces that fit the receive
// ring, a twentieth of a second apart, from the menu's first showing on.
std::vector<Step> Pieces(const std::string& bytes) {
  constexpr size_t Piece = 1500;
  std::vector<Step> steps;
  for (size_t at = 0; at < bytes.size(); at += Piece) {
    steps.push_back({.Caller = bytes.substr(at, Piece), .After = 0.05});
  }
  steps.front().Until = MenuPrompt;
  steps.front().After = 0;
  return steps;
}

class MenuKeysTest : public DoorTest {
 protected:
  // A fresh call at the menu's first showing.
  void NewCall() {
    ResetDoor();
    ConnectCaller();
    Call.Lines[DropLine::Name] = "Ann Lee";
    Call.CallEndTime = ClockNow() + 25 * 60;
  }
};

TEST_F(MenuKeysTest, ABurstOfKeysTheMenuDoesNotTakeShowsItOnce) {
  std::string noise;
  for (int i = 0; i < 6000; ++i) noise += "xz7\r\n\x01 "[i % 7];
  struct Case {
    const char* Name;
    std::vector<Step> Burst;
    int Shown;  // menus drawn, the first showing included
  };
  const Case cases[] = {
      {"a flood of NULs from the caller", Pieces(std::string(30000, '\0')), 2},
      {"line noise from the caller", Pieces(noise), 2},
      {"keys held down at the local keyboard",
       {{.Until = MenuPrompt, .Local = std::string(3000, 'x')}},
       2},
      // Not one burst: each key shows the menu again, as any single key does.
      {"two keys seconds apart",
       {{.Until = MenuPrompt, .Caller = "x"}, {.Caller = "y", .After = 5}},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    NewCall();
    // Counted from the burst on: the first showing has written its record.
    std::optional<FileWrites> writes;
    std::vector<Step> steps = c.Burst;
    steps.front().Then = [&] { writes.emplace("TORVANIX.PLY"); };
    int written = -1;
    steps.push_back({.After = 10, .Then = [&] { written = writes->Count(); }});
    steps.push_back({.Caller = "q"});
    Play(steps);
    EXPECT_EQ(ShowMenu(), ShellScreen::LeaveGame);
    EXPECT_EQ(StepsLeft(), 0u);
    EXPECT_EQ(CountOf(TakeSent(), MenuPrompt), c.Shown);
    EXPECT_EQ(written, c.Shown - 1);
    EXPECT_TRUE(Shell.LeavingDirectly);
  }
}

// A key the menu takes answers in the middle of a burst, or right after it.
TEST_F(MenuKeysTest, AKeyTheMenuTakesAnswersInABurst) {
  struct Case {
    const char* Name;
    std::string Caller;
  };
  const Case cases[] = {{"after a flood of NULs", std::string(5000, '\0') + "q"},
                        {"amid line noise", std::string(2000, 'x') + "Q" + std::string(2000, 'x')},
                        {"with an Enter after it", std::string(300, 'x') + "q\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    NewCall();
    Play(Pieces(c.Caller));
    EXPECT_EQ(ShowMenu(), ShellScreen::LeaveGame);
    EXPECT_TRUE(Shell.LeavingDirectly);
    EXPECT_EQ(CountOf(TakeSent(), MenuPrompt), 2);
  }
}

}  // namespace
}  // namespace torvanix::test
