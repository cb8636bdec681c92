// The WATCH command's choice of a call: attached at once when it is the only
// one or the node asked for, else a listing or a message and an exit code.
#include "shell/watchmain.h"

#include <gtest/gtest.h>

namespace torvanix::test {
namespace {

// The minutes are "42" for every call, so the Minutes column of the listing below is the same in
// each row.
WatchCall CallOn(int node, long pid, const std::string& caller, const std::string& machine = "") {
  return WatchCall{"./" + WatchSocketName(node, pid), node, pid, caller, "42", machine};
}

TEST(WatchCommandTest, OneCallOrTheNodeAskedForIsAttachedElseTheCommandSaysWhy) {
  const std::vector<WatchCall> none;
  const std::vector<WatchCall> one = {CallOn(1, 100, "Ann Lee")};
  const std::vector<WatchCall> two = {CallOn(1, 100, "Ann Lee"), CallOn(2, 200, "Bob Ray")};
  const std::vector<WatchCall> twice = {CallOn(1, 100, "Ann Lee"), CallOn(1, 300, "Cy Lo")};
  struct Case {
    const char* Name;
    // A reference, not a copy, so the four lists above must outlive the table.
    const std::vector<WatchCall>& Calls;
    std::string Arguments;
    long AttachedPid;  // 0: none
    // A listing ends with 0 just as an attach does, so Code alone can't tell them apart and
    // AttachedPid is checked too. A node without exactly one call gives 1, and arguments that are
    // not one number give 2.
    int Code;
    std::string Says;  // a part of the message
  };
  const Case cases[] = {
      {"nothing running", none, "", 0, 1, "No call is running in this directory."},
      {"the only call", one, "", 100, 0, ""},
      {"two calls and no node", two, "", 0, 0, "`torvanix WATCH N` watches node N."},
      {"the node asked for", two, "2", 200, 0, ""},
      {"the node with blanks around", two, " 2 ", 200, 0, ""},
      {"a node that is not running", two, "3", 0, 1, "No call on node 3 is running here."},
      {"a node nothing runs on, nothing running", none, "3", 0, 1, "No call on node 3"},
      {"two calls on one node", twice, "1", 0, 1, "More than one call here says it is node 1"},
      {"no number", two, "x", 0, 2, "Usage: torvanix WATCH [node]"},
      {"two words", two, "1 2", 0, 2, "Usage: torvanix WATCH [node]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const WatchChoice choice = ChooseCall(c.Calls, c.Arguments);
    // Call is null for a listing or a refusal, so it is tested before Pid is read, and null counts
    // as pid 0.
    EXPECT_EQ(choice.Call == nullptr ? 0 : choice.Call->Pid, c.AttachedPid);
    EXPECT_EQ(choice.Code, c.Code);
    EXPECT_NE(choice.Message.find(c.Says), std::string::npos) << choice.Message;
  }
}

}  // namespace
}  // namespace torvanix::test
