// The WATCH command line: `torvanix WATCH` lists the calls running in the
// current directory and attaches when there is just one; `torvanix WATCH N`
// attaches to node N.
#pragma once

#include <string>
#include <vector>

#include "watch/watch.h"

namespace torvanix {

// What the command does with the calls found: attach to one (Call set) or
// say Message and end with Code.
struct WatchChoice {
  const WatchCall* Call = nullptr;
  std::string Message;
  int Code = 0;
};

WatchChoice ChooseCall(const std::vector<WatchCall>& calls, const std::string& arguments);
// The call this door is on, from the shared records, for the watch's hello:
// the node is the drop file's port number line (DOOR.SYS's node; 0 for a
// local game or none known yet), the minutes those the status area shows,
// the machine the one chosen in this call.
WatchCall WatchThisCall();
// The whole command; arguments are what follows WATCH. Returns the exit code.
int WatchMain(const std::string& arguments);

}  // namespace torvanix
