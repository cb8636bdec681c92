// The WATCH command: choosing the call to watch and the messages around it;
// and the door's own call described for the watch.
#include "shell/watchmain.h"

#include <algorithm>

#include "door/door.h"
#include "door/text.h"
#include "drivers/console.h"
#include "game/game.h"

namespace torvanix {

namespace {

constexpr int ExitNothingToWatch = 1;
constexpr int ExitUsage = 2;

// The node asked for: digits alone, else -1.
int NodeAsked(const std::string& text) {
  // Six digits at most keep std::stoi within int, and the digit test below keeps it from throwing;
  // "007" gives 7.
  if (text.empty() || text.size() > 6) return -1;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  return std::stoi(text);
}

// The null call tells WatchMain to print the message and return the code without attaching.
WatchChoice Say(std::string message, int code) {
  return WatchChoice{nullptr, std::move(message), code};
}

WatchChoice ChooseAny(const std::vector<WatchCall>& calls) {
  if (calls.empty()) return Say("No call is running in this directory.", ExitNothingToWatch);
  if (calls.size() == 1) return WatchChoice{&calls[0], "", 0};
  return Say(WatchListing(calls) + "\n`torvanix WATCH N` watches node N.", 0);
}

WatchChoice ChooseNode(const std::vector<WatchCall>& calls, int node) {
  const std::string name = "node " + std::to_string(node);
  const auto on = [node](const WatchCall& call) { return call.Node == node; };
  const auto count = std::count_if(calls.begin(), calls.end(), on);
  // Exactly one match means find_if cannot return end() here, so taking the address is sound.
  if (count == 1) return WatchChoice{&*std::find_if(calls.begin(), calls.end(), on), "", 0};
  const std::string listing = calls.empty() ? "" : "\n" + WatchListing(calls);
  if (count == 0)
    return Say("No call on " + name + " is running here." + listing, ExitNothingToWatch);
  // Nothing tells calls with the same node number apart here, so the listing is shown instead of
  // picking one.
  return Say("More than one call here says it is " + name + ":" + listing, ExitNothingToWatch);
}

std::string EndMessage(WatchEnd end, const WatchCall& call) {
  const std::string name = "node " + std::to_string(call.Node);
  switch (end) {
    case WatchEnd::Detached:
      return "Left " + name + "; the call goes on.";
    case WatchEnd::CallEnded:
      return "The call on " + name + " has ended.";
    case WatchEnd::NoTerminal:
      return "torvanix WATCH cannot draw here: " + Console.Failure + ".";
    case WatchEnd::Full:
      return "Node " + std::to_string(call.Node) + " already has " +
             std::to_string(WatchMostWatchers) + " watchers; try again when one has left.";
    case WatchEnd::NoCall:
      break;
  }
  return "The call on " + name + " does not answer any more.";
}

}  // namespace

WatchChoice ChooseCall(const std::vector<WatchCall>& calls, const std::string& arguments) {
  const std::string asked = Trim(arguments);
  if (asked.empty()) return ChooseAny(calls);
  const int node = NodeAsked(asked);
  if (node < 0) return Say("Usage: torvanix WATCH [node]", ExitUsage);
  return ChooseNode(calls, node);
}

WatchCall WatchThisCall() {
  WatchCall call;
  call.Node = static_cast<int>(std::max(0L, DigitsValue(CallNode())));
  call.Caller = Call.Lines[DropLine::Name];
  call.MinutesLeft = Trim(Time.ShownMinutes);
  if (Game.MachineNumber >= 1 && Game.MachineNumber <= MachineCount) {
    call.Machine = Machines[Game.MachineNumber].ListName;
  }
  if (CallerOnLine()) call.Charset = Call.Charset == CallerCharset::Utf8 ? "UTF-8" : "CP437";
  return call;
}

int WatchMain(const std::string& arguments) {
  const std::vector<WatchCall> calls = WatchListCalls(".");
  const WatchChoice choice = ChooseCall(calls, arguments);
  if (choice.Call == nullptr) {
    WatchSay(choice.Message);
    return choice.Code;
  }
  const WatchEnd end = WatchAttach(*choice.Call);
  WatchSay(EndMessage(end, *choice.Call));
  return end == WatchEnd::Detached || end == WatchEnd::CallEnded ? 0 : ExitNothingToWatch;
}

}  // namespace torvanix
