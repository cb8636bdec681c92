// A call from a browser: `torvanix SERVE 0 --web 0` in a door directory with
// CHARSET=AUTO, its page opened in headless Chromium (tests/browser/drive.js)
// and `torvanix WATCH 1` on a pseudo-terminal drawing the sysop console. The
// page's terminal answers the door's probe as a UTF-8 terminal; on each
// screen of the call (the menu, the jackpots, the instructions' pager, a
// machine, three spins, the goodbye) its rows 1 to 23 must show what the
// console's do: characters, colours as drawn, blink and the cursor. Each
// screen's screenshot is kept in a directory the test names, and none may be
// blank. A call the door or the server hangs up is told on the page.
#include <gtest/gtest.h>
#include <signal.h>
#include <vterm.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "tests/e2e/browser_driver.h"
#include "tests/e2e/door_calls.h"
#include "tests/e2e/pty_terminal.h"

namespace torvanix::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const std::string NamePrompt = "Your name:";
const std::string MenuPrompt = "Choice -=>";
const std::string CoinPrompt = "Of Coins To Insert";
const std::string CallEnded = "The call has ended.";
constexpr int PageRows = 25;
constexpr int SharedRows = 23;
constexpr auto Still = 600ms;    // both screens unchanged this long: the door waits
constexpr auto Deadline = 30s;   // for any one screen
constexpr int BlankColours = 2;  // a blank screenshot has no more than these

// ---- What the page shows (torvanixScreen()) ----

Seen PageCell(const Json& screen, int row, int column) {
  const Json& cell = screen["rows"][static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)];
  return {cell["ch"].String, cell["fg"].Int(), cell["bg"].Int(), cell["blink"].Bool};
}

std::string PageRow(const Json& screen, int row) {
  std::string text;
  for (int column = 1; column <= PtyColumns; ++column) text += PageCell(screen, row, column).Text;
  return text;
}

std::string PageDump(const Json& screen) {
  std::string dump;
  for (int row = 1; row <= PageRows; ++row) dump += PageRow(screen, row) + "\n";
  return dump + "state " + screen["state"].String + "\n";
}

bool PageShows(const Json& screen, const std::string& text) {
  return PageDump(screen).find(text) != std::string::npos;
}

// The console's cell in the PC's colour numbers, as the page tells its own.
Seen ConsoleCell(const PtyTerminal& console, int row, int column) {
  Seen seen = SeenOf(PtyCellAt(console, row, column));
  seen.Foreground = PcColour(seen.Foreground);
  seen.Background = PcColour(seen.Background);
  return seen;
}

// Where a cursor stands (rows and columns from 1) and whether it is shown.
struct Cursor {
  int Row = 0;
  int Column = 0;
  bool Shown = false;
  bool operator==(const Cursor&) const = default;
};

Cursor PageCursor(const Json& screen) {
  const Json& cursor = screen["cursor"];
  return {cursor["y"].Int() + 1, cursor["x"].Int() + 1, cursor["visible"].Bool};
}

Cursor ConsoleCursor(const PtyTerminal& console) {
  VTermPos at{};
  vterm_state_get_cursorpos(vterm_obtain_state(console.Term), &at);
  return {at.row + 1, at.col + 1, console.CursorVisible};
}

std::string Describe(const Cursor& cursor) {
  return std::string(cursor.Shown ? "shown" : "hidden") + " at row " + std::to_string(cursor.Row) +
         " column " + std::to_string(cursor.Column);
}

// What of a cell is drawn: a blank shows its background alone (the
// console's curses leaves a blank's foreground as it likes).
Seen Drawn(Seen cell) {
  if (cell.Text == " ") {
    cell.Foreground = -1;
    cell.Blink = false;
  }
  return cell;
}

// Where the page's rows 1 to 23 and its cursor differ from the console's;
// empty when they are alike.
std::string Differences(const Json& page, const PtyTerminal& console) {
  std::string diff;
  for (int row = 1; row <= SharedRows && diff.size() < 2000; ++row) {
    for (int column = 1; column <= PtyColumns; ++column) {
      const Seen sysop = Drawn(ConsoleCell(console, row, column));
      const Seen seen = Drawn(PageCell(page, row, column));
      if (sysop == seen) continue;
      diff += "row " + std::to_string(row) + " column " + std::to_string(column) + ": console " +
              Describe(sysop) + ", page " + Describe(seen) + "\n";
    }
  }
  const Cursor sysop = ConsoleCursor(console), seen = PageCursor(page);
  if (!(sysop == seen))
    diff += "cursor: console " + Describe(sysop) + ", page " + Describe(seen) + "\n";
  return diff;
}

// Everything a screen shows, to tell when it changes.
std::string PageState(const Json& screen) {
  std::string state = PageDump(screen) + Describe(PageCursor(screen));
  for (int row = 1; row <= PageRows; ++row) {
    for (int column = 1; column <= PtyColumns; ++column)
      state += Describe(PageCell(screen, row, column));
  }
  return state;
}

std::string ConsoleState(const PtyTerminal& console) {
  std::string state = Describe(ConsoleCursor(console));
  for (int row = 1; row <= SharedRows; ++row) {
    for (int column = 1; column <= PtyColumns; ++column)
      state += Describe(ConsoleCell(console, row, column));
  }
  return state;
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = BrowserMissing();
    ASSERT_EQ(missing, "") << "The browser test needs what this machine lacks:\n" << missing;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    Shots = std::filesystem::path(TORVANIX_BROWSER_SHOTS) / test->name();
    std::filesystem::remove_all(Shots);
    std::filesystem::create_directories(Shots);
    std::cout << "Screenshots and the browser's log: " << Shots.string() << std::endl;
    ASSERT_NO_FATAL_FAILURE(StartServer());
    std::string error;
    ASSERT_TRUE(BrowserStart(Driver, (Shots / "browser.log").string(), error)) << error;
    Ask("{\"cmd\":\"open\",\"url\":" +
        JsonQuoted("http://127.0.0.1:" + std::to_string(WebPort) + "/") + "}");
  }
  void TearDown() override {
    BrowserStop(Driver);
    if (Server.Pid > 0 && !Server.Exited) kill(Server.Pid, SIGTERM);
    if (Server.Pid > 0) {
      EXPECT_TRUE(PtyWaitForExit(Server, 20s)) << PtyScreenDump(Server);
    }
    PtyStop(Watcher);
    PtyStop(Server);
  }

  // The server in a door directory whose TORVANIX.cfg asks the terminal.
  void StartServer() {
    const std::filesystem::path config = Shots / "TORVANIX.cfg";
    std::ofstream(config, std::ios::binary)
        << "BBSNAME = The Board\r\nSFIRST = Sysop\r\nSLAST = Person\r\nDOORTIME = 60\r\n"
           "CHARSET = AUTO\r\n";
    PtyOptions options;
    options.Binary = TORVANIX_BINARY;
    options.Arguments = {"SERVE", "0", "--web", "0"};
    options.FilesToCopy = {config.string(), std::string(TORVANIX_DATA_DIR) + "/TORVANIX.INS"};
    std::string error;
    ASSERT_TRUE(PtyStart(Server, options, error)) << error;
    WebPort = ServePort(Server, "web");
    ASSERT_NE(WebPort, 0) << PtyScreenDump(Server);
  }

  // One command to the driver; its answer, or null after a failure.
  Json Ask(const std::string& command) {
    Json answer;
    std::string error;
    if (!BrowserAsk(Driver, command, answer, error)) {
      ADD_FAILURE() << error << "\n(the browser's log: " << (Shots / "browser.log").string() << ")";
      return Json();
    }
    return answer;
  }
  Json Page() { return Ask("{\"cmd\":\"screen\"}")["screen"]; }
  void Type(const std::string& text) {
    Ask("{\"cmd\":\"type\",\"text\":" + JsonQuoted(text) + "}");
  }
  void Press(const std::string& key) { Ask("{\"cmd\":\"press\",\"key\":" + JsonQuoted(key) + "}"); }
  // The page's screenshot beside the others; a blank one fails.
  void Shot(const std::string& name) {
    char number[8];
    std::snprintf(number, sizeof number, "%02d-", ++ShotsTaken);
    const std::string path = (Shots / (number + name + ".png")).string();
    const Json answer = Ask("{\"cmd\":\"shot\",\"path\":" + JsonQuoted(path) + "}");
    EXPECT_GT(answer["distinctColours"].Int(), BlankColours) << path << " is blank";
  }

  // Takes what the server and the console sent until done() holds; false
  // on time-out.
  bool Until(const std::function<bool()>& done, std::chrono::seconds timeout = Deadline) {
    const auto end = SteadyClock::now() + timeout;
    while (!done()) {
      if (SteadyClock::now() >= end) return false;
      PtyPumpFor(Server, 5ms);
      if (Watcher.Pid > 0) PtyPumpFor(Watcher, 10ms);
    }
    return true;
  }
  bool ServerSays(const std::string& text) {
    return Until([&] { return PtyScreenDump(Server).find(text) != std::string::npos; });
  }
  bool PageUntil(const std::function<bool(const Json&)>& done) {
    return Until([&] { return done(Page()); });
  }
  bool PageSays(const std::string& text) {
    return PageUntil([&](const Json& page) { return PageShows(page, text); });
  }
  // Waits until the page has stood still a while.
  void PageStill() {
    std::string last;
    auto since = SteadyClock::now();
    PageUntil([&](const Json& page) {
      const std::string now = PageState(page);
      if (now != last) since = SteadyClock::now();
      last = now;
      return SteadyClock::now() - since >= Still;
    });
  }
  // The title: a space ends each of its holds, typed only once the page
  // stands still, so that none reaches the menu.
  void ToTheMenu() {
    const auto end = SteadyClock::now() + Deadline;
    while (!PageShows(Page(), MenuPrompt) && SteadyClock::now() < end) {
      PageStill();
      if (!PageShows(Page(), MenuPrompt)) Type(" ");
    }
    ASSERT_TRUE(PageShows(Page(), MenuPrompt)) << PageDump(Page());
  }

  // Once the page shows the text, is alike the console and both have stood
  // still a while, the screen is shot; a readable difference otherwise.
  void ExpectAlike(const std::string& screen, const std::string& text) {
    SCOPED_TRACE(screen);
    Json page;
    std::string last, diff;
    auto since = SteadyClock::now();
    const bool alike = Until([&] {
      page = Page();
      const std::string now = PageState(page) + ConsoleState(Watcher);
      if (now != last) since = SteadyClock::now();
      last = now;
      diff = Differences(page, Watcher);
      return PageShows(page, text) && diff.empty() && SteadyClock::now() - since >= Still;
    });
    ASSERT_TRUE(alike) << "waiting for " << text << "\nthe page:\n"
                       << PageDump(page) << "the console:\n"
                       << PtyScreenDump(Watcher) << "where they differ:\n"
                       << diff;
    Shot(screen);
  }
  // A key, a change on the page, and then the screen alike the console's.
  void Step(const std::string& key, const std::string& screen, const std::string& text) {
    const std::string before = PageState(Page());
    if (key.size() == 1) {
      Type(key);
    } else {
      Press(key);
    }
    ASSERT_TRUE(PageUntil([&](const Json& page) { return PageState(page) != before; }))
        << screen << ": nothing changed after " << key << "\n"
        << PageDump(Page());
    ASSERT_NO_FATAL_FAILURE(ExpectAlike(screen, text));
  }

  // Once the WebSocket has closed, the page says so on a line of its own
  // below the door's last, in the default colours, and shows no cursor.
  void ExpectCallEndedTold(const std::string& lastWords) {
    Json page;
    ASSERT_TRUE(PageUntil([&](const Json& now) {
      return (page = now)["state"].String == "closed";
    })) << PageDump(page);
    int row = 1;
    while (row <= PageRows && PageRow(page, row).find(CallEnded) == std::string::npos) ++row;
    ASSERT_LE(row, PageRows) << PageDump(page);
    EXPECT_EQ(PageRow(page, row), CallEnded + std::string(PtyColumns - CallEnded.size(), ' '));
    EXPECT_NE(PageRow(page, row - 1).find(lastWords), std::string::npos) << PageDump(page);
    for (int column = 1; column <= PtyColumns; ++column) {
      const Seen cell = PageCell(page, row, column);
      EXPECT_EQ(cell.Foreground, 7) << "column " << column;
      EXPECT_EQ(cell.Background, 0) << "column " << column;
    }
    EXPECT_FALSE(PageCursor(page).Shown);
    Shot("call-ended");
  }

  std::filesystem::path Shots;
  int ShotsTaken = 0;
  PtyTerminal Server;
  PtyTerminal Watcher;
  Browser Driver;
  int WebPort = 0;
};

TEST_F(BrowserTest, ACallFromThePageShowsEveryScreenAsTheConsoleDoes) {
  ASSERT_TRUE(PageSays(NamePrompt)) << PageDump(Page());
  Type("Ann Lee");
  Press("Enter");
  ASSERT_TRUE(ServerSays("Node 1: Ann Lee is in the door")) << PtyScreenDump(Server);
  ASSERT_NO_FATAL_FAILURE(ToTheMenu());
  std::string error;
  ASSERT_TRUE(WatchStart(Watcher, Server.Directory, "1", error)) << error;

  ASSERT_NO_FATAL_FAILURE(ExpectAlike("menu", MenuPrompt));
  // The menu's frame came as box drawing: the page answered the probe as a
  // UTF-8 terminal.
  EXPECT_TRUE(PageShows(Page(), "\u250c\u2500\u2500")) << PageDump(Page());
  ASSERT_NO_FATAL_FAILURE(Step("C", "jackpots", "Hundred Dollar"));
  ASSERT_NO_FATAL_FAILURE(Step("Enter", "menu-again", MenuPrompt));
  ASSERT_NO_FATAL_FAILURE(Step("I", "instructions-1", "to end."));
  ASSERT_NO_FATAL_FAILURE(Step("Enter", "instructions-2", "to end."));
  ASSERT_NO_FATAL_FAILURE(Step("Enter", "instructions-last", "to continue..."));
  ASSERT_NO_FATAL_FAILURE(Step("Enter", "farewell", "Watch for future Harrowell Releases"));
  ASSERT_NO_FATAL_FAILURE(ExpectAlike("menu-after-instructions", MenuPrompt));
  ASSERT_NO_FATAL_FAILURE(Step("B", "machine-list", "Select Machine To Use"));
  ASSERT_NO_FATAL_FAILURE(Step("1", "machine", CoinPrompt));
  for (int spin = 1; spin <= 3; ++spin) {
    ASSERT_NO_FATAL_FAILURE(Step("5", "spin-" + std::to_string(spin), CoinPrompt));
  }
  ASSERT_NO_FATAL_FAILURE(Step("Q", "goodbye", "play again"));
  Type("n");
  Press("Enter");
  EXPECT_TRUE(ServerSays("Node 1: Ann Lee has left the door (exit code 0)."))
      << PtyScreenDump(Server);
  ASSERT_NO_FATAL_FAILURE(ExpectCallEndedTold("Please wait for the BBS to reload"));
}

// Stopped, the server hangs up the page's call, and the page tells it.
TEST_F(BrowserTest, ACallTheServerHangsUpIsToldOnThePage) {
  ASSERT_TRUE(PageSays(NamePrompt)) << PageDump(Page());
  kill(Server.Pid, SIGTERM);
  ASSERT_NO_FATAL_FAILURE(ExpectCallEndedTold(NamePrompt));
}

}  // namespace
}  // namespace torvanix::test
