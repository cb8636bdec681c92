// Process exit by unwinding, and errno translated to run-time error codes.
#include "drivers/process.h"

#include <cerrno>

namespace torvanix {

void ProcessExit(int code) {
  throw ProcessExitRequest{code};
}

void RaiseRunTimeError(int code) {
  throw RunTimeError{code};
}

int RunTimeErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return 53;
    case ENOTDIR:
      return 76;
    case EACCES:
    case EPERM:
    case EROFS:
      return 70;
    case ENOSPC:
    case EDQUOT:
      return 61;
    case EIO:
      return 57;
    case ENAMETOOLONG:
    case EINVAL:
      return 64;
    case EBADF:
      return 52;
    case ENXIO:
    case ENODEV:
      return 71;
    default:
      return 75;
  }
}

}  // namespace torvanix
