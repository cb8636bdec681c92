// The signals that stop the programs a sysop runs beside the door. SERVE
// reads SIGINT, SIGTERM and SIGHUP, with its children's SIGCHLD, from a
// descriptor in its poll; WATCH catches SIGHUP, SIGTERM, SIGINT and SIGQUIT
// while it is attached, so that the terminal is always put back.
#pragma once

#include <span>
#include <string>

#include "drivers/sockets.h"

namespace torvanix {

// SERVE's: the signals blocked and the descriptor they are read from
// (without waiting), or -1 with the reason in why.
int StopSignalsOpen(std::string& why);
// Reads every signal waiting on the descriptor; true when one of them asks
// to stop (a child's end alone does not).
bool StopSignalsTake(int fd);

// WATCH's: the signals caught (StopSignalled tells one came) and held off
// outside StopSignalsPoll, so that one always ends the wait it meets;
// SIGPIPE ignored. StopSignalsRelease puts back what was before.
void StopSignalsCatch();
void StopSignalsRelease();
bool StopSignalled();
// As PollWait, with the caught signals let in for the wait alone; a signal
// (caught, or one such as a resize) ends the wait as a time-out does, with
// 0, and -1 is a wait that failed.
int StopSignalsPoll(std::span<PollSlot> slots, int milliseconds);

}  // namespace torvanix
