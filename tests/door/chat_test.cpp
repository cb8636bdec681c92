// The sysop's side of a remote call: the status area for a caller, the chat
// with both sides' keys and its word wrap, F7 keeping the caller's clock
// still, and the message F10 sends before the door closes.
#include <cmath>
#include <string>
#include <vector>

#include "door/chat.h"
#include "door/door.h"
#include "door/status.h"
#include "door/text.h"
#include "door/waits.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/idle.h"
#include "drivers/port.h"
#include "drivers/screen.h"
#include "shell/errortrap.h"
#include "shell/shell.h"
#include "tests/harness/caller.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

// The other side's keys come one at a wait: each step a moment after the one
// before, so no two are taken at the same wait and a burst is one step.
constexpr double KeyGap = 0.01;

Step CallerTypes(const std::string& bytes) {
  return {.Caller = bytes, .After = KeyGap};
}
Step SysopTypes(const std::string& keys) {
  return {.Local = keys, .After = KeyGap};
}

const std::string Esc = "\x1b";
const std::string Cyan = E + "[1;36;40m";
const std::string White = E + "[1;37;40m";
const std::string Green = E + "[1;32;40m";
// The chat's notices as the caller gets them, each on a line of its own.
const std::string EngagedNotice = "\n\r" + White + Green + "<Chat Mode Engaged>\n\r" + White;
const std::string EndedNotice = "\n\r" + White + Green + "<Chat Mode Ended>\n\r" + White;

// Bytes the caller must get once, and what they are.
struct SentPart {
  const char* What;
  std::string Bytes;
};

class RemoteChatTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ConnectCaller();
    Call.CallEndTime = ClockNow() + 3600;
  }
  // The chat with the steps; what the caller received during it.
  std::string Chat(std::vector<Step> steps) {
    Play(std::move(steps));
    std::string key;
    SysopChat(key);
    EXPECT_EQ(key, Esc);
    EXPECT_EQ(StepsLeft(), 0u);
    return TakeSent();
  }
  // The row that holds text, 0 when none.
  static int RowOf(const std::string& text) {
    for (int row = 1; row <= 25; ++row) {
      if (ScreenText(row).find(text) != std::string::npos) return row;
    }
    return 0;
  }
  // Whether the caller sees the console's chat, all but the sysop's notice,
  // which is the console's only.
  static ::testing::AssertionResult CallerSeesTheChat(const std::string& sent) {
    const ScreenMemory console = Screen;
    const int notice = RowOf("Sysop, press ESC to exit.");
    if (notice != 0) ScreenWrite(notice, 1, std::string(ScreenColumns, ' '), 7);
    ::testing::AssertionResult same = CallerSeesTheScreen(sent);
    Screen = console;
    return same;
  }
  static void ExpectSentOnce(const std::string& sent, const std::vector<SentPart>& parts) {
    for (const SentPart& part : parts) EXPECT_EQ(CountOf(sent, part.Bytes), 1) << part.What;
  }
};

TEST_F(RemoteChatTest, CallerTypingAndEnter) {
  const std::string sent =
      Chat({CallerTypes("h"), CallerTypes("i"), CallerTypes("\r"), SysopTypes(Esc)});
  EXPECT_TRUE(sent.starts_with(EngagedNotice));
  EXPECT_TRUE(sent.ends_with(EndedNotice));
  ExpectSentOnce(sent, {{"each key in cyan", Cyan + "h" + Cyan + "i"},
                        {"Enter: the line ends, then a line feed and the CR in cyan",
                         "\n\r" + White + "\n" + Cyan + "\r"}});
  EXPECT_EQ(CountOf(sent, "Sysop, press"), 0);  // the sysop's notice stays local
  // Both screens: the line, then an empty one, then the end of the chat.
  const int row = RowOf("<Chat Mode Engaged>");
  EXPECT_EQ(ScreenText(row + 1, 1, 25), "Sysop, press ESC to exit.");
  EXPECT_EQ(ScreenAttrAt(row + 1, 14), 14);  // ESC in yellow
  EXPECT_EQ(ScreenText(row + 2, 1, 3), "hi ");
  EXPECT_EQ(ScreenAttrAt(row + 2, 1), 11);
  EXPECT_EQ(ScreenText(row + 3, 1, 2), "  ");
  EXPECT_EQ(RowOf("<Chat Mode Ended>"), row + 5);
  EXPECT_TRUE(CallerSeesTheChat(sent));
}

TEST_F(RemoteChatTest, SysopTypingAndEnter) {
  const std::string sent =
      Chat({SysopTypes("o"), SysopTypes("k"), SysopTypes("\r"), SysopTypes(Esc)});
  ExpectSentOnce(sent, {{"each key in white", White + "o" + White + "k"},
                        {"Enter: the line ends, then a line feed and the CR in white",
                         "\n\r" + White + "\n" + White + "\r"}});
  EXPECT_EQ(ScreenAttrAt(RowOf("<Chat Mode Engaged>") + 2, 1), 15);
  EXPECT_TRUE(CallerSeesTheChat(sent));
}

TEST_F(RemoteChatTest, OnlyTheSysopEndsTheChat) {
  const std::string sent = Chat({CallerTypes(Esc), CallerTypes("still here"), SysopTypes(Esc)});
  EXPECT_EQ(CountOf(sent, Esc + "still"), 0);  // the caller's ESC is dropped
  EXPECT_EQ(CountOf(sent, Cyan + "s" + Cyan + "t"), 1);
  EXPECT_EQ(CountOf(sent, "<Chat Mode Ended>"), 1);
  EXPECT_TRUE(CallerSeesTheChat(sent));
}

// The sleeps the chat asks for, each passed on to the script.
std::vector<double> ChatSleeps;
void (*ScriptedSleep)(double) = nullptr;

void RecordChatSleep(double seconds) {
  ChatSleeps.push_back(std::round(seconds * 100) / 100);
  ScriptedSleep(seconds);
}

// A chat with nothing coming sleeps until something wakes it, not in short
// passes; the one deadline it has is a lone ESC from the caller turning into
// the ESC key (dropped), so that a "[" sent later is a key of its own and not
// the rest of an arrow key.
TEST_F(RemoteChatTest, AChatSleepsUntilSomethingIsDue) {
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
    std::vector<double> Asked;
    std::string Shown;  // on the row under the notice
  };
  const Case cases[] = {
      {"nothing comes", {{.Local = Esc, .After = 30}}, {60}, ""},
      {"a lone ESC, then a [",
       {{.Caller = Esc, .After = 1}, {.Caller = "[", .After = 5}, {.Local = Esc, .After = 1}},
       {60, 0.26, 60, 60},
       "["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    ConnectCaller();
    Call.CallEndTime = ClockNow() + 3600;
    Play(c.Steps);
    ScriptedSleep = Clock.TestWaitHook;
    Clock.TestWaitHook = RecordChatSleep;
    ChatSleeps.clear();
    std::string key;
    SysopChat(key);
    EXPECT_EQ(key, Esc);
    EXPECT_EQ(StepsLeft(), 0u);
    EXPECT_EQ(ChatSleeps, c.Asked);
    const int row = RowOf("Sysop, press ESC to exit.") + 1;
    EXPECT_EQ(TrimRight(ScreenText(row)), c.Shown);
  }
}

TEST_F(RemoteChatTest, SpacePastColumn72EndsTheLine) {
  struct Case {
    const char* Name;
    bool Caller;
  };
  for (const Case& c : {Case{"caller", true}, Case{"sysop", false}}) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    ConnectCaller();
    // A burst up to column 73, a space (wrapped), then up to column 72 and a
    // space that is shown.
    std::vector<Step> steps;
    auto typed = [&](const std::string& text) {
      if (c.Caller) return steps.push_back(CallerTypes(text));
      for (char k : text) steps.push_back(SysopTypes(std::string(1, k)));
    };
    typed(std::string(72, 'a'));
    typed(" ");
    typed(std::string(71, 'b'));
    typed(" c");
    steps.push_back(SysopTypes(Esc));
    const std::string sent = Chat(steps);
    const int row = RowOf(std::string(72, 'a'));
    ASSERT_NE(row, 0);
    EXPECT_EQ(ScreenText(row, 73, 1), " ");
    EXPECT_EQ(ScreenText(row + 1, 1, 74), std::string(71, 'b') + " c ");
    EXPECT_EQ(CountOf(sent, "a\n\r" + White + (c.Caller ? Cyan : White) + "b"), 1);
    EXPECT_EQ(
        CountOf(sent, "b" + (c.Caller ? Cyan : White) + " " + (c.Caller ? Cyan : White) + "c"), 1);
    EXPECT_TRUE(CallerSeesTheChat(sent));  // the caller's line ends where the console's does
  }
}

TEST_F(RemoteChatTest, BackspaceFromEitherSide) {
  const std::string sent =
      Chat({CallerTypes("ab\b"), SysopTypes("x"), SysopTypes("\b"), SysopTypes(Esc)});
  EXPECT_EQ(CountOf(sent, Cyan + "b\b \b" + White + "x\b \b" + White), 1);
  EXPECT_EQ(ScreenText(RowOf("<Chat Mode Engaged>") + 2, 1, 3), "a  ");
  EXPECT_TRUE(CallerSeesTheChat(sent));
}

TEST_F(RemoteChatTest, AnUnprintableByteHoldsBackTheRestOfItsBurst) {
  const std::string sent = Chat({CallerTypes("\x01"
                                             "abc"),
                                 {.Local = "z", .Caller = "d", .After = KeyGap},
                                 SysopTypes(Esc)});
  EXPECT_EQ(CountOf(sent, "abc"), 0);
  EXPECT_EQ(CountOf(sent, "\x01"), 0);
  EXPECT_EQ(CountOf(sent, White + "z"), 1);
  EXPECT_EQ(CountOf(sent, Cyan + "d"), 1);  // the sysop's key replaced what was held
  EXPECT_TRUE(CallerSeesTheChat(sent));
}

TEST_F(RemoteChatTest, SpecialKeysOfTheSysopAreShownAsTheyAre) {
  const std::string f1 = SpecialKey(59);
  const std::string sent = Chat({SysopTypes(f1), SysopTypes(Esc)});
  EXPECT_EQ(CountOf(sent, White + f1), 1);
}

// F7 during a wait: the chat, the caller's clock kept still, then the Enter
// prompt; the interrupted wait goes on.
TEST_F(RemoteChatTest, F7ChatCostsTheCallerNoTime) {
  Shell.ChatArmed = true;
  Shell.ReturnArmed = true;
  Hooks.PollHotKeys = PollHotKeys;
  Call.CallEndTime = ClockNow() + 10 * 60;
  TypeLocal(SpecialKey(ScanF7));
  // Four minutes of chat, past the idle warning and time-out, then the
  // caller's Enter at the prompt and the key the wait was for.
  Play({{.Until = "<Chat Mode Engaged>", .Local = Esc, .After = 4 * 60},
        {.Until = "to continue...", .Caller = "\r"},
        CallerTypes("q")});
  const double start = ClockNow();
  WaitForKey();
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_EQ(Prompt.InputText, "Q");
  EXPECT_GE(ClockNow() - start, 4 * 60);
  EXPECT_NEAR(Call.CallEndTime - ClockNow(), 10 * 60, 1);
  const std::string sent = TakeSent();
  EXPECT_EQ(CountOf(sent, "<Chat Mode Ended>"), 1);
  EXPECT_LT(sent.find("<Chat Mode Ended>"), sent.find("to continue..."));
  EXPECT_FALSE(Shell.HotKeyRunning);
  EXPECT_FALSE(ScreenShows("You have 1 minute"));  // the chat was no idle time
  EXPECT_TRUE(CallerSeesTheChat(sent));
}

TEST_F(RemoteChatTest, F7IsAnOrdinaryKeyWhenNotArmed) {
  Shell.ReturnArmed = true;
  Hooks.PollHotKeys = PollHotKeys;
  TypeLocal(SpecialKey(ScanF7));
  WaitForKey();
  EXPECT_EQ(Prompt.InputText, SpecialKey(ScanF7));
  EXPECT_FALSE(ScreenShows("<Chat Mode Engaged>"));
}

struct StatusCase {
  const char* Name;
  const char* Link;
  const char* Ansi;
  const char* Security;
  const char* BbsType;
  const char* Row25;  // from column 2
  int ChatColumn;
  const char* Chat;
};

TEST_F(RemoteChatTest, StatusAreaOfARemoteCall) {
  const StatusCase cases[] = {
      {"Bob", "2400", "TRUE", "100", "SPITFIRE", "<2400> <ANSI>  Sec<100>   <F7>=Chat (ESC end)",
       38, "(ESC end)"},
      {"Bob", "19200", "FALSE", "5", "DOOR.SYS BBS", "<19200> <MONO>  Sec<5>   <F7>=Chat (ESC end)",
       37, "(ESC end)"},
      {"", "0", "TRUE", "", "WILDCAT", "<Local> <ANSI>  Sec<>   <F7>=Chat NOT AVAIL.", 36,
       "NOT AVAIL."},
      {"Ann", "FAST", "TRUE", "1", "WILDCAT", "<FAST> <ANSI>  Sec<1>   <F7>=Chat NOT AVAIL.", 36,
       "NOT AVAIL."},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.Row25);
    ScreenReset();
    Call.Lines[2] = c.Name;
    Call.Lines[5] = c.Link;
    Call.Lines[10] = c.Ansi;
    Call.Lines[11] = c.Security;
    Call.BbsType = c.BbsType;
    std::string scratch;
    DrawStatusLine(scratch);
    EXPECT_EQ(scratch, c.BbsType);
    const std::string row25 = c.Row25;
    EXPECT_EQ(ScreenText(25, 2, static_cast<int>(row25.size())), row25);
    EXPECT_EQ(ScreenText(25, c.ChatColumn, 1), std::string(c.Chat).substr(0, 1));
    EXPECT_EQ(ScreenAttrAt(25, c.ChatColumn), 30);
    EXPECT_EQ(ScreenAttrAt(25, c.ChatColumn - 5), 27);  // "Chat " is a label
    EXPECT_EQ(ScreenText(25, 60, 6), "<F10>=");
    EXPECT_EQ(ScreenText(25, 66, static_cast<int>(std::string(c.BbsType).size())), c.BbsType);
    const std::string name = *c.Name != '\0' ? c.Name : "No Name";
    EXPECT_EQ(ScreenText(24, 2, static_cast<int>(name.size())), name);
    EXPECT_EQ(Call.Lines[2], name);
    EXPECT_EQ(Screen.WindowBottom, 23);
    EXPECT_EQ(TakeSent(), "");  // never sent to the caller
  }
}

TEST_F(RemoteChatTest, ReturnRequestCentresOnTheBoardsName) {
  struct Case {
    const char* BbsName;
    int Spaces;
  };
  static const std::string longName(40, 'X');
  for (const Case& c :
       {Case{"MY BBS!", 15}, Case{"THE LAIR", 14}, Case{"", 18}, Case{longName.c_str(), 0}}) {
    SCOPED_TRACE(c.BbsName);
    Config.BbsName = c.BbsName;
    std::string scratch;
    SysopReturnRequest(scratch);
    const std::string sent = TakeSent();
    EXPECT_EQ(sent, "\n\r" + White + "\n\r" + White + E + "[1;33;40m" +
                        std::string(static_cast<size_t>(c.Spaces), ' ') + "Sysop " + E +
                        "[1;31;40mhas requested that you " + White + "return " + E +
                        "[1;31;40mto " + E + "[1;33;40m" + c.BbsName + " . . ." + "\n\r" + White +
                        "\n\r" + White);
  }
}

}  // namespace
}  // namespace torvanix::test
