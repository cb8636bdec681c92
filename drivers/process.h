// Ending the run and reporting run-time errors: both unwind the stack as
// exceptions, so the door can run inside a test and main() always returns.
#pragma once

namespace torvanix {

// Thrown by ProcessExit; caught only by the entry point, which returns Code.
struct ProcessExitRequest {
  int Code;
};

// A run-time error with the conventional code (53 file not found, 57 device
// I/O error, 61 disk full, 62 input past end, 64 bad file name, 70 permission
// denied, 75 path/file access error, 76 path not found, ...).
struct RunTimeError {
  int Code;
};

[[noreturn]] void ProcessExit(int code);
[[noreturn]] void RaiseRunTimeError(int code);

// The run-time error code for an errno value from a failed file operation.
int RunTimeErrorFromErrno(int err);

}  // namespace torvanix
