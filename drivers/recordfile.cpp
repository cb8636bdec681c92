// Record files over POSIX calls: flock on a lock file beside the data file,
// pread and pwrite by record number, and rebuilds by rename.
#include "drivers/recordfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "drivers/files.h"
#include "drivers/process.h"
#include "drivers/systemlog.h"

namespace torvanix {

RecordFileSettings RecordFiles;

namespace {

constexpr long LockRetryNanoseconds = 2'000'000;
// A temporary file this old is left over whatever its process number says:
// the number may have gone to another process since its node was killed.
constexpr time_t LeftoverAgeSeconds = 3600;

[[noreturn]] void RaiseErrno(int err, const std::string& path) {
  RaiseSystemError(err, path);
}

std::string ResolvedName(std::string_view name) {
  std::string path = FileResolve(name);
  if (path.empty()) RaiseRunTimeError(ErrorCode::BadFileName);
  return path;
}

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Takes the lock on the lock file at path, trying again until it is free or
// the wait runs out.
void TakeLock(int fd, RecordLock lock, const std::string& path) {
  const int operation = (lock == RecordLock::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const double deadline = MonotonicSeconds() + RecordFiles.LockWaitSeconds;
  while (flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) RaiseErrno(errno, path);
    // The wait running out is the door's own limit, no failed call.
    if (MonotonicSeconds() >= deadline) RaiseRunTimeError(ErrorCode::PermissionDenied);
    timespec pause{0, LockRetryNanoseconds};
    nanosleep(&pause, nullptr);
  }
}

// The path on disk is the file a link the door may follow points to, so
// that a rebuild replaces that file and not the link; the lock file stands
// beside it, and nothing is created before the name has been checked.
void OpenLocked(RecordFile& file, std::string_view name, int recordLength, RecordLock lock) {
  file.Path = FileOnDisk(ResolvedName(name));
  file.RecordLength = recordLength;
  const std::string lockPath = file.Path + ".lock";
  file.Lock = FileOpenRegular(lockPath, O_RDONLY | O_CREAT);
  if (file.Lock < 0) RaiseErrno(errno, lockPath);
  TakeLock(file.Lock, lock, lockPath);
  file.Exclusive = lock == RecordLock::Exclusive;
}

// The data file opened through its name, with every check of a link again,
// and found to be the file the lock stands beside (a link changed between
// the two is refused).
void OpenData(RecordFile& file, std::string_view name, int flags) {
  file.Data = FileOpenRegular(ResolvedName(name), flags);
  if (file.Data < 0) {
    if (errno != ENOENT) RaiseErrno(errno, file.Path);
    return;
  }
  struct stat opened {};
  if (fstat(file.Data, &opened) != 0) RaiseErrno(errno, file.Path);
  struct stat onDisk {};
  if (stat(file.Path.c_str(), &onDisk) == 0 && opened.st_dev == onDisk.st_dev &&
      opened.st_ino == onDisk.st_ino)
    return;
  SystemLogLine(std::string(name) + " refused: changed while opened; nothing written through it");
  RaiseRunTimeError(ErrorCode::PathFileAccess);
}

void WriteAllAt(int fd, std::string_view bytes, off_t offset, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseWriteError(errno, path);
    if (n == 0) RaiseRunTimeError(ErrorCode::DiskFull);
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
}

off_t LengthOf(int fd, const std::string& path) {
  struct stat st {};
  if (fstat(fd, &st) != 0) RaiseErrno(errno, path);
  return st.st_size;
}

// After a write that stopped part-way: the bytes it covered and the length
// as they were. Putting old bytes back needs no new room on the disk.
void PutBack(int fd, std::string_view covered, off_t offset, off_t length) {
  while (!covered.empty()) {
    const ssize_t n = pwrite(fd, covered.data(), covered.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    covered.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > length) (void)!ftruncate(fd, length);
}

std::string ReadAt(int fd, off_t offset, size_t length, const std::string& path) {
  std::string bytes(length, '\0');
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(fd, bytes.data() + done, length - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseErrno(errno, path);
    if (n == 0) RaiseRunTimeError(ErrorCode::InputPastEnd);
    done += static_cast<size_t>(n);
  }
  return bytes;
}

// A new file beside path that nobody else uses.
int CreateTemporary(const std::string& path, std::string& temporary) {
  static unsigned counter = 0;
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (;;) {
    temporary = dir + "." + base + "." + std::to_string(getpid()) + "-" +
                std::to_string(++counter) + ".tmp";
    const int fd =
        open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

// The new file keeps the old one's owner, group and mode, so that nodes
// running as other users can still write it. A door that may not give a
// file away (not root) keeps the group where its user is a member of it,
// and the mode; the file is then its own user's.
void KeepPermissions(int from, int to) {
  struct stat old {};
  if (from < 0 || fstat(from, &old) != 0) return;
  if (fchown(to, old.st_uid, old.st_gid) != 0 &&
      fchown(to, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // Not a member of that group: the file keeps the node's own group.
  }
  fchmod(to, old.st_mode & 07777);  // after the owner, which may clear set-id bits
}

// The process number in a temporary file's name (".BASE.<pid>-<n>.tmp"
// with prefix ".BASE."), or 0 when the name is not one of ours.
pid_t TemporaryOwner(const std::string& name, const std::string& prefix) {
  const std::string suffix = ".tmp";
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return 0;
  const std::string middle =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const size_t dash = middle.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == middle.size() ||
      middle.find_first_not_of("0123456789-") != std::string::npos ||
      middle.find('-', dash + 1) != std::string::npos)
    return 0;
  return static_cast<pid_t>(std::atol(middle.substr(0, dash).c_str()));
}

bool IsLeftover(const std::string& path, pid_t owner) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (owner != getpid() && kill(owner, 0) != 0 && errno == ESRCH) return true;
  return time(nullptr) - st.st_mtime > LeftoverAgeSeconds;
}

// The temporary files nodes killed before their rename left beside path.
// Called under the exclusive lock, so no running node is writing one; the
// process check is for nodes that do not lock alike (another host).
void RemoveLeftovers(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string prefix =
      "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  while (dirent* entry = readdir(d)) {
    const pid_t owner = TemporaryOwner(entry->d_name, prefix);
    if (owner > 0 && IsLeftover(dir + entry->d_name, owner)) unlink((dir + entry->d_name).c_str());
  }
  closedir(d);
}

// A rebuild of path that failed with err: its temporary file goes.
void Discard(int fd, const std::string& temporary, int err, const std::string& path) {
  close(fd);
  unlink(temporary.c_str());
  RaiseErrno(err, path);
}

void CloseQuietly(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

RecordFile::~RecordFile() {
  CloseQuietly(Data);
  CloseQuietly(Lock);
}

void RecordFileOpen(RecordFile& file, std::string_view name, int recordLength, RecordLock lock) {
  OpenLocked(file, name, recordLength, lock);
  OpenData(file, name, O_RDWR | O_CREAT);
}

void RecordFileOpenForReading(RecordFile& file, std::string_view name, int recordLength,
                              RecordLock lock) {
  OpenLocked(file, name, recordLength, lock);
  OpenData(file, name, O_RDONLY);
}

void RecordFileClose(RecordFile& file) {
  const int closed = file.Data < 0 ? 0 : close(file.Data);
  const int err = errno;
  file.Data = -1;
  CloseQuietly(file.Lock);
  file.Exclusive = false;
  if (closed != 0 && err != EINTR) RaiseErrno(err, file.Path);
}

long long RecordFileSize(const RecordFile& file) {
  if (file.Data < 0) return 0;
  struct stat st {};
  if (fstat(file.Data, &st) != 0) RaiseErrno(errno, file.Path);
  return st.st_size;
}

long RecordFileCount(const RecordFile& file) {
  return static_cast<long>(RecordFileSize(file) / file.RecordLength);
}

std::string RecordFileRead(const RecordFile& file, long first, long count) {
  if (first < 1) RaiseRunTimeError(ErrorCode::BadRecordNumber);
  const long last = std::min(first + count - 1, RecordFileCount(file));
  if (last < first) return std::string();
  const off_t offset = static_cast<off_t>(first - 1) * file.RecordLength;
  return ReadAt(file.Data, offset, static_cast<size_t>(last - first + 1) * file.RecordLength,
                file.Path);
}

std::string RecordFileReadAll(const RecordFile& file) {
  return ReadAt(file.Data, 0, static_cast<size_t>(RecordFileSize(file)), file.Path);
}

void RecordFileWrite(RecordFile& file, long number, std::string_view record) {
  if (number < 1) RaiseRunTimeError(ErrorCode::BadRecordNumber);
  const off_t offset = static_cast<off_t>(number - 1) * file.RecordLength;
  const off_t length = LengthOf(file.Data, file.Path);
  const std::string covered =
      offset < length
          ? ReadAt(file.Data, offset, std::min(record.size(), static_cast<size_t>(length - offset)),
                   file.Path)
          : std::string();
  try {
    WriteAllAt(file.Data, record, offset, file.Path);
  } catch (const RunTimeError&) {
    PutBack(file.Data, covered, offset, length);
    throw;
  }
}

// Its errors name the file rebuilt, not the temporary file: that one is
// gone by the time anyone reads the log.
void RecordFileReplace(RecordFile& file, std::string_view bytes) {
  if (file.Exclusive) RemoveLeftovers(file.Path);
  std::string temporary;
  const int fd = CreateTemporary(file.Path, temporary);
  if (fd < 0) RaiseErrno(errno, file.Path);
  try {
    WriteAllAt(fd, bytes, 0, file.Path);
  } catch (const RunTimeError&) {
    close(fd);
    unlink(temporary.c_str());
    throw;
  }
  KeepPermissions(file.Data, fd);
  if (fsync(fd) != 0) Discard(fd, temporary, errno, file.Path);
  if (rename(temporary.c_str(), file.Path.c_str()) != 0) Discard(fd, temporary, errno, file.Path);
  CloseQuietly(file.Data);
  file.Data = fd;
}

}  // namespace torvanix
