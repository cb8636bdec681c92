// The whole door for one command line, and the run's state put back to a
// fresh run's, which the entry point, the tests and the benchmarks share.
#pragma once

#include <string>

namespace torvanix {

// Every mutable global of the door back to its start value: the records of
// every folder, the random source, screen memory, the line driver and the
// record-file settings. The host the run is on (which clock, console, idle
// and line backends, the test stand-ins' contents, a hang-up signal already
// taken) is not run state and stays as it is.
void ResetRun();
// Runs the door from a fresh run state; returns the exit code.
int DoorMain(const std::string& commandLine);

}  // namespace torvanix
