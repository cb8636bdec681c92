// Record files over POSIX calls: flock on a lock file beside the data file,
// pread and pwrite by record number, and rebuilds by rename.
#include "drivers/recordfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "drivers/files.h"
#include "drivers/process.h"

namespace torvanix {

RecordFileSettings RecordFiles;

namespace {

constexpr long LockRetryNanoseconds = 2'000'000;

[[noreturn]] void RaiseErrno(int err) {
  RaiseRunTimeError(RunTimeErrorFromErrno(err));
}

// The data file on disk: matched without regard to case and, when it is a
// link, the file it points to, so that a rebuild replaces that file and not
// the link.
std::string DataPath(std::string_view name) {
  std::string path = FileResolve(name);
  if (path.empty()) RaiseRunTimeError(ErrorCode::BadFileName);
  if (char* real = realpath(path.c_str(), nullptr)) {
    path = real;
    free(real);
  }
  return path;
}

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Takes the lock, trying again until it is free or the wait runs out.
void TakeLock(int fd, RecordLock lock) {
  const int operation = (lock == RecordLock::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const double deadline = MonotonicSeconds() + RecordFiles.LockWaitSeconds;
  while (flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) RaiseErrno(errno);
    if (MonotonicSeconds() >= deadline) RaiseRunTimeError(ErrorCode::PermissionDenied);
    timespec pause{0, LockRetryNanoseconds};
    nanosleep(&pause, nullptr);
  }
}

void OpenLocked(RecordFile& file, std::string_view name, int recordLength, RecordLock lock) {
  file.Path = DataPath(name);
  file.RecordLength = recordLength;
  file.Lock = open((file.Path + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (file.Lock < 0) RaiseErrno(errno);
  TakeLock(file.Lock, lock);
}

void WriteAllAt(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseErrno(errno);
    if (n == 0) RaiseRunTimeError(ErrorCode::DiskFull);
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
}

std::string ReadAt(int fd, off_t offset, size_t length) {
  std::string bytes(length, '\0');
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(fd, bytes.data() + done, length - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseErrno(errno);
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
    const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

// The new file keeps the old one's permissions and, where allowed, its group,
// so that nodes running as other users of that group can still write it.
void KeepPermissions(int from, int to) {
  struct stat old {};
  if (from < 0 || fstat(from, &old) != 0) return;
  fchmod(to, old.st_mode & 07777);
  if (fchown(to, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // Not a member of that group: the file keeps the node's own group.
  }
}

void Discard(int fd, const std::string& temporary, int err) {
  close(fd);
  unlink(temporary.c_str());
  RaiseErrno(err);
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
  file.Data = open(file.Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (file.Data < 0) RaiseErrno(errno);
}

void RecordFileOpenForReading(RecordFile& file, std::string_view name, int recordLength,
                              RecordLock lock) {
  OpenLocked(file, name, recordLength, lock);
  file.Data = open(file.Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.Data < 0 && errno != ENOENT) RaiseErrno(errno);
}

void RecordFileClose(RecordFile& file) {
  const int closed = file.Data < 0 ? 0 : close(file.Data);
  const int err = errno;
  file.Data = -1;
  CloseQuietly(file.Lock);
  if (closed != 0 && err != EINTR) RaiseErrno(err);
}

long long RecordFileSize(const RecordFile& file) {
  if (file.Data < 0) return 0;
  struct stat st {};
  if (fstat(file.Data, &st) != 0) RaiseErrno(errno);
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
  return ReadAt(file.Data, offset, static_cast<size_t>(last - first + 1) * file.RecordLength);
}

std::string RecordFileReadAll(const RecordFile& file) {
  return ReadAt(file.Data, 0, static_cast<size_t>(RecordFileSize(file)));
}

void RecordFileWrite(RecordFile& file, long number, std::string_view record) {
  if (number < 1) RaiseRunTimeError(ErrorCode::BadRecordNumber);
  WriteAllAt(file.Data, record, static_cast<off_t>(number - 1) * file.RecordLength);
}

void RecordFileReplace(RecordFile& file, std::string_view bytes) {
  std::string temporary;
  const int fd = CreateTemporary(file.Path, temporary);
  if (fd < 0) RaiseErrno(errno);
  try {
    WriteAllAt(fd, bytes, 0);
  } catch (const RunTimeError&) {
    close(fd);
    unlink(temporary.c_str());
    throw;
  }
  KeepPermissions(file.Data, fd);
  if (fsync(fd) != 0) Discard(fd, temporary, errno);
  if (rename(temporary.c_str(), file.Path.c_str()) != 0) Discard(fd, temporary, errno);
  CloseQuietly(file.Data);
  file.Data = fd;
}

}  // namespace torvanix
