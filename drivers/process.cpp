// Process exit by unwinding, and errno translated to run-time error codes.
#include "drivers/process.h"

#include <unistd.h>

#include <cerrno>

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
