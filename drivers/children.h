// The processes the server deals with: the door started as a child for a
// caller on his socket, the children that ended, hung up or killed at the
// stop; and this process's own id, which a watch socket is named by.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace torvanix {

// How a child ended.
struct ChildEnd {
  long Pid = 0;
  bool Exited = false;  // it exited, with Code
  int Code = 0;
  bool Killed = false;  // a signal ended it: Signal
  int Signal = 0;
};

// Starts this same program as a child with args (the first is its name):
// in a session of its own (no terminal of this one's, none of its interrupt
// keys), with the descriptors in keep open across the exec, nothing on
// standard input or output, and the signals as a fresh process has them.
// The child's id, or -1 with the reason in why.
long ChildStartDoor(std::span<const int> keep, const std::vector<std::string>& args,
                    std::string& why);
// A child that ended, taken without waiting; false when none has.
bool ChildTakeEnded(ChildEnd& end);
// A hang-up sent to the child, as a board hangs up on its door.
void ChildHangUp(long pid);
// The child killed, and its end waited for.
ChildEnd ChildKill(long pid);

long ChildOwnId();
// The directory this program's file is in (where a build or an install
// puts what the program reads beside it).
std::string ChildProgramDirectory();

}  // namespace torvanix
