// Ending the run and reporting run-time errors: both unwind the stack as
// exceptions, so the door can run inside a test and main() always returns.
// The run-time error codes every module raises are named here, once.
#pragma once

#include <string>

namespace torvanix {

// Thrown by ProcessExit; caught only by the entry point, which returns Code.
struct ProcessExitRequest {
  int Code;
};

// A run-time error with one of the conventional codes below. One that comes
// from a failed system call keeps its errno and the path (or the device or
// descriptor name) it concerns, so the log can say why beside the code.
struct RunTimeError {
  int Code = 0;
  int Errno = 0;          // 0 when no system call failed
  std::string Path = {};  // what the failed call was about; may be empty
};

namespace ErrorCode {
inline constexpr int Overflow = 6;
inline constexpr int SubscriptOutOfRange = 9;
inline constexpr int BadFileNumber = 52;
inline constexpr int FileNotFound = 53;
inline constexpr int DeviceIo = 57;
inline constexpr int DiskFull = 61;
inline constexpr int InputPastEnd = 62;
inline constexpr int BadRecordNumber = 63;
inline constexpr int BadFileName = 64;
inline constexpr int CommBufferOverflow = 69;
inline constexpr int PermissionDenied = 70;
inline constexpr int DiskNotReady = 71;
inline constexpr int PathFileAccess = 75;
inline constexpr int PathNotFound = 76;
}  // namespace ErrorCode

[[noreturn]] void ProcessExit(int code);
// One line on standard error, for what only the person who started the
// door can be told (a local game with no terminal to play on).
void ProcessReport(const std::string& text);
[[noreturn]] void RaiseRunTimeError(int code);
// A run-time error from a system call that failed with err on path.
[[noreturn]] void RaiseRunTimeError(int code, int err, const std::string& path);
// The same, with the code that err stands for (RunTimeErrorFromErrno).
[[noreturn]] void RaiseSystemError(int err, const std::string& path);
// The run-time error code for an errno value from a failed file operation.
int RunTimeErrorFromErrno(int err);
// Why the error happened, as a person reads it: "TORVANIX.PLY: No space
// left on device" (the path, then the system's text for the errno); just
// the text when there is no path, and empty when no system call failed.
std::string RunTimeErrorCause(const RunTimeError& error);

}  // namespace torvanix
