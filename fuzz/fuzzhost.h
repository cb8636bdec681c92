// What every fuzz target shares: one scratch directory a process, emptied
// before each input; the door's run state fresh on the test host; an input
// cut into parts; and the waits that hand the door the caller's bytes and
// stop a run that would never end. Nothing here sleeps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvanix::fuzz {

// Between the parts of an input; seeds are written with it.
inline constexpr std::string_view PartSeparator = "\n@@\n";
// Between the pieces of the caller's bytes (and of the local keys): each
// piece arrives at a wait of its own.
inline constexpr char PieceSeparator = '\x1f';

// Thrown by a wait once a run has waited more often than its limit: the
// door would have gone on waiting for ever.
struct RunTooLong {};

// The process's scratch directory (under /dev/shm when there is one, so the
// record files' fsync costs nothing), entered on the first call; every
// later call empties it.
void EnterEmptyDirectory();
void WriteFile(const std::string& name, std::string_view bytes);
std::string ReadFile(const std::string& name);

// The bytes split at PartSeparator into at most `count` parts, the last one
// taking the rest; parts not in the input are empty.
std::vector<std::string_view> SplitParts(std::string_view bytes, size_t count);
// A part split at PieceSeparator.
std::vector<std::string_view> SplitPieces(std::string_view part);

// A fresh run state on the test host, the test clock at a moment of 2026
// chosen by two bytes (`day`: the month and day; `hour`: the second of the
// day, to the quarter hour), with the program's identity and the shell's
// error trap armed as start-up arms them.
void FreshRun(unsigned char day, unsigned char hour);

// What the waits of one run hand the door: a piece of the caller's bytes
// and of the local keys at each wait (the keys once the door has taken
// those before them), 10 ms passing; once both run out or no more keys are
// taken, the
// line can drop its carrier and a hang-up signal come, after which the
// time each wait asks for passes; without the hang-up, each wait takes at
// least a second. More than WaitLimit waits throws RunTooLong.
struct WaitScript {
  std::vector<std::string_view> Caller;
  std::vector<std::string_view> Local;
  bool HangUpAtEnd = true;
  long WaitLimit = 20000;
};
// Arms the waits with the script; the views must outlive the run.
void PlayAtWaits(WaitScript script);
// Waits taken since the script was armed.
long WaitsTaken();
// Test time since the script's hang-up; -1 when none came.
double SecondsSinceHangUp();

// A promise of the door's that an input broke: said on standard error, and
// the process aborts so the fuzzer keeps the input.
void Require(bool holds, const char* promise);

}  // namespace torvanix::fuzz
