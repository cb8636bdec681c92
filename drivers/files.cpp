// Case-blind name resolution, the checked open every file of the door goes
// through, and text files over POSIX calls.
#include "drivers/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "drivers/process.h"
#include "drivers/systemlog.h"

namespace torvanix {

namespace {

// Opens that found the file changed under them (created, removed, swapped
// for a link by someone else) are tried again this often before giving up.
constexpr int OpenAttempts = 4;

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The entry of dir whose name equals component without regard to case.
std::string MatchInDirectory(const std::string& dir, const std::string& component) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return component;
  std::string found = component;
  while (dirent* entry = readdir(d)) {
    if (strcasecmp(entry->d_name, component.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

[[noreturn]] void RaiseFromErrno(const std::string& path) {
  RaiseSystemError(errno, path);
}

// A refusal is no failed system call, so its error has no cause to carry:
// the reason reaches the system log at once, also when the trap is off and
// writes no line.
[[noreturn]] void Refuse(const std::string& path, int code, const char* reason) {
  SystemLogLine(path + " refused: " + reason + "; nothing written through it");
  RaiseRunTimeError(code);
}

bool IsOurs(uid_t owner) {
  return owner == geteuid();
}

// What a file must be before it is opened: a device or a FIFO is never
// opened at all, since opening one can wait or act.
void CheckKind(const std::string& path, const struct stat& st, bool throughLink) {
  if (!S_ISREG(st.st_mode)) Refuse(path, ErrorCode::PathFileAccess, "not a regular file");
  if (throughLink && !IsOurs(st.st_uid))
    Refuse(path, ErrorCode::PermissionDenied, "target not owned");
}

// The target of a link the door may follow, checked; the link's own stat
// is given.
std::string LinkTarget(const std::string& path, const struct stat& link, struct stat& target) {
  if (!IsOurs(link.st_uid) && link.st_uid != 0)
    Refuse(path, ErrorCode::PermissionDenied, "link not owned");
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr || stat(real, &target) != 0) {
    free(real);
    Refuse(path, ErrorCode::PathFileAccess, "dangling link");
  }
  std::string resolved = real;
  free(real);
  CheckKind(path, target, true);
  return resolved;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The descriptor back to blocking reads and writes, once it is known to be
// a regular file (where it changes nothing, but says what is meant).
int Settled(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Opens without following a link at the last step and without waiting on
// a FIFO; -1 when the file is not the one looked at (gone, or changed).
int OpenLookedAt(const std::string& path, int flags, const struct stat& expected) {
  const int fd =
      open(path.c_str(), (flags & ~(O_CREAT | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ELOOP)) return -1;
  if (fd < 0) RaiseFromErrno(path);
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !SameFile(opened, expected) || !S_ISREG(opened.st_mode)) {
    close(fd);
    return -1;
  }
  return Settled(fd);
}

int OpenThroughLink(const std::string& path, const struct stat& link, int flags) {
  struct stat target {};
  const std::string resolved = LinkTarget(path, link, target);
  const int fd = OpenLookedAt(resolved, flags, target);
  if (fd < 0) Refuse(path, ErrorCode::PathFileAccess, "link changed while opened");
  return fd;
}

// A missing file made new: O_EXCL neither follows a link nor takes a file
// another node made meanwhile. -1 when one is there now.
int CreateMissing(const std::string& path, int flags) {
  const int fd =
      open(path.c_str(), (flags & ~O_TRUNC) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) return -1;
  if (fd < 0) RaiseFromErrno(path);
  return fd;
}

// Opens a name; path is set to the file's path on disk, for the errors of
// what follows.
int OpenResolved(std::string_view name, int flags, std::string& path) {
  path = FileResolve(name);
  if (path.empty()) RaiseRunTimeError(ErrorCode::BadFileName);
  const int fd = FileOpenRegular(path, flags);
  if (fd < 0) RaiseFromErrno(path);
  return fd;
}

void CloseOrRaise(int fd, const std::string& path) {
  if (close(fd) != 0 && errno != EINTR) RaiseFromErrno(path);
}

off_t LengthOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Appends as one write where it can. Bytes of a write that stopped
// part-way are cut off again, unless another node appended after them.
void AppendAllOrRaise(int fd, std::string_view bytes, const std::string& path) {
  off_t start = -1;
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n == 0 ? 0 : errno;
      if (start >= 0 && LengthOf(fd) == start + static_cast<off_t>(written))
        (void)!ftruncate(fd, start);
      close(fd);
      RaiseWriteError(err, path);
    }
    written += static_cast<size_t>(n);
    if (start < 0) start = lseek(fd, 0, SEEK_CUR) - n;
  }
}

}  // namespace

int FileWriteError(int err) {
  return err == EFBIG ? ErrorCode::DiskFull : RunTimeErrorFromErrno(err);
}

void RaiseWriteError(int err, const std::string& path) {
  if (err == 0) RaiseRunTimeError(ErrorCode::DiskFull);
  RaiseRunTimeError(FileWriteError(err), err, path);
}

int FileOpenRegular(const std::string& path, int flags) {
  for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) RaiseFromErrno(path);
      if ((flags & O_CREAT) == 0) return -1;
      const int fd = CreateMissing(path, flags);
      if (fd >= 0) return fd;
      continue;
    }
    if (S_ISLNK(st.st_mode)) return OpenThroughLink(path, st, flags);
    CheckKind(path, st, false);
    const int fd = OpenLookedAt(path, flags, st);
    if (fd >= 0) return fd;
  }
  Refuse(path, ErrorCode::PathFileAccess, "changed while opened");
}

namespace {

// The lock file at path is still the one fd has open: a holder that let go
// removes its file first, and a taker that locked the removed one tries the
// name again.
bool StillThere(int fd, const std::string& path) {
  struct stat opened {};
  struct stat onDisk {};
  return fstat(fd, &opened) == 0 && lstat(path.c_str(), &onDisk) == 0 &&
         opened.st_dev == onDisk.st_dev && opened.st_ino == onDisk.st_ino;
}

}  // namespace

bool FileIsSocket(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

int FileLockTakeNow(const std::string& path) {
  for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
    const int fd = FileOpenRegular(path, O_RDONLY | O_CREAT);
    if (fd < 0) RaiseFromErrno(path);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      if (err == EWOULDBLOCK) return -1;
      errno = err;
      RaiseFromErrno(path);
    }
    if (StillThere(fd, path)) return fd;
    close(fd);
  }
  Refuse(path, ErrorCode::PathFileAccess, "changed while opened");
}

void FileLockRelease(int fd, const std::string& path) {
  if (fd < 0) return;
  if (StillThere(fd, path)) unlink(path.c_str());
  close(fd);
}

std::string FileOnDisk(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return path;
    RaiseFromErrno(path);
  }
  if (!S_ISLNK(st.st_mode)) {
    CheckKind(path, st, false);
    return path;
  }
  struct stat target {};
  return LinkTarget(path, st, target);
}

std::string FileResolve(std::string_view name) {
  std::string path;
  std::string component;
  const bool absolute = !name.empty() && (name[0] == '/' || name[0] == '\\');
  if (absolute) path = "/";
  auto flush = [&] {
    if (component.empty() || component == ".") return;
    std::string candidate = Join(path, component);
    if (component != ".." && !Exists(candidate)) {
      candidate = Join(path, MatchInDirectory(path, component));
    }
    path = candidate;
    component.clear();
  };
  for (char c : name) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      component += c;
    }
  }
  flush();
  return path;
}

bool FileExists(std::string_view name) {
  return Exists(FileResolve(name));
}

std::string FileWriteRefusal(std::string_view name) {
  const std::string path = FileResolve(name);
  std::string judged = path;
  if (!Exists(path)) {
    const size_t slash = path.rfind('/');
    judged = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  }
  if (access(judged.c_str(), W_OK) == 0) return "";
  // Only a refusal to write is judged here; a link or a file of the wrong
  // kind is the open's to refuse, with its own reason.
  if (errno != EACCES && errno != EROFS && errno != EPERM) return "";
  return RunTimeErrorCause(RunTimeError{ErrorCode::PermissionDenied, errno, judged});
}

void FileTouch(std::string_view name) {
  const std::string path = FileResolve(name);
  if (path.empty()) RaiseRunTimeError(ErrorCode::BadFileName);
  for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
    FileOnDisk(path);  // refuses what the door may not use, without opening it
    if (Exists(path)) return;
    const int fd = CreateMissing(path, O_WRONLY);
    if (fd >= 0) return CloseOrRaise(fd, path);
  }
  Refuse(path, ErrorCode::PathFileAccess, "changed while opened");
}

std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  const size_t end = text.find('\x1a');
  if (end != std::string_view::npos) text = text.substr(0, end);
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> TextFileRead(std::string_view name) {
  std::string path;
  const int fd = OpenResolved(name, O_RDONLY, path);
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      RaiseSystemError(err, path);
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  CloseOrRaise(fd, path);
  return SplitTextLines(bytes);
}

void TextFileAppendLine(std::string_view name, std::string_view line) {
  std::string path;
  const int fd = OpenResolved(name, O_WRONLY | O_APPEND | O_CREAT, path);
  std::string bytes(line);
  bytes += "\r\n";
  AppendAllOrRaise(fd, bytes, path);
  CloseOrRaise(fd, path);
}

namespace {

// The whole of a file, read from its start.
std::string BytesOfOrRaise(int fd, const std::string& path) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t n = pread(fd, chunk, sizeof chunk, static_cast<off_t>(bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      RaiseSystemError(err, path);
    }
    if (n == 0) return bytes;
    bytes.append(chunk, static_cast<size_t>(n));
  }
}

// Writes from the start; false, with the write's errno in *err (0 for a
// write that took nothing), when the disk or the file-size limit stopped it
// part-way.
bool WriteFromStart(int fd, std::string_view bytes, int* err) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n =
        pwrite(fd, bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = n == 0 ? 0 : errno;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Rewritten in place, so that a link the door may follow stays a link and
// the file keeps its owner; emptied only once the open has shown the file is
// one the door may write. A write that comes up short puts the old bytes
// back (they fit the room the new ones were just given), so a bulletin or a
// drop file is left old or new, never torn.
void TextFileWriteLines(std::string_view name, const std::vector<std::string>& lines) {
  std::string path;
  const int fd = OpenResolved(name, O_RDWR | O_CREAT, path);
  const std::string old = BytesOfOrRaise(fd, path);
  if (ftruncate(fd, 0) != 0) {
    const int err = errno;
    close(fd);
    RaiseSystemError(err, path);
  }
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  int err = 0;
  if (!WriteFromStart(fd, bytes, &err)) {
    int ignored = 0;
    if (ftruncate(fd, 0) == 0) WriteFromStart(fd, old, &ignored);
    close(fd);
    RaiseWriteError(err, path);
  }
  CloseOrRaise(fd, path);
}

}  // namespace torvanix
