// Process exit by unwinding, errno translated to run-time error codes, and
// the cause of a run-time error as text.
#include "drivers/process.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace torvanix {

void ProcessReport(const std::string& text) {
  // The newline is joined on first so that the whole message goes out in a single write; a failed
  // or short write is ignored.
  const std::string line = "torvanix: " + text + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

// A handler for RunTimeError, such as the one in PortOpen, does not stop this exception.
void ProcessExit(int code) {
  throw ProcessExitRequest{code};
}

void RaiseRunTimeError(int code) {
  throw RunTimeError{code};
}

void RaiseRunTimeError(int code, int err, const std::string& path) {
  throw RunTimeError{.Code = code, .Errno = err, .Path = path};
}

void RaiseSystemError(int err, const std::string& path) {
  RaiseRunTimeError(RunTimeErrorFromErrno(err), err, path);
}

std::string RunTimeErrorCause(const RunTimeError& error) {
  if (error.Errno == 0) return "";
  // The category's message is strerror's text, without strerror's shared buffer.
  const std::string text = std::generic_category().message(error.Errno);
  return error.Path.empty() ? text : error.Path + ": " + text;
}

// Takes the value as an argument and never reads errno, so a caller that cleans up first must save
// errno beforehand, as RecordFileClose does.
int RunTimeErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return ErrorCode::FileNotFound;
    case ENOTDIR:
      return ErrorCode::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorCode::PermissionDenied;
    case ENOSPC:
    case EDQUOT:
      return ErrorCode::DiskFull;
    case EIO:
      return ErrorCode::DeviceIo;
    case ENAMETOOLONG:
    case EINVAL:
      return ErrorCode::BadFileName;
    case EBADF:
      return ErrorCode::BadFileNumber;
    case ENXIO:
    case ENODEV:
      return ErrorCode::DiskNotReady;
    // Any value not listed, even 0, still gives an error code: EISDIR becomes 75.
    default:
      return ErrorCode::PathFileAccess;
  }
}

}  // namespace torvanix
