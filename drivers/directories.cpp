// Directories through opendir(), mkdir() and std::filesystem; locks through
// flock().
#include "drivers/directories.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace torvanix {

// Wraps the POSIX calls for listing, making and removing directories, writing a new file and
// holding a lock file. Failures come back as return values, some with a reason text. The lock
// functions work as a set: one returns a locked descriptor, another probes the file by name, and
// closing the last copy of the descriptor frees the lock.
std::vector<std::string> DirectoryNames(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

DirectoryMade DirectoryMakePrivate(const std::string& path, std::string& why) {
  if (mkdir(path.c_str(), 0700) == 0) return DirectoryMade::Made;
  // Saved first, since strerror() may itself change errno before the comparison below.
  const int err = errno;
  why = std::strerror(err);
  return err == EEXIST ? DirectoryMade::AlreadyThere : DirectoryMade::Failed;
}

void DirectoryRemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

bool DirectoryWriteNewFile(const std::string& path, std::string_view text, std::string& why) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!written) why = std::strerror(errno);
  const bool closed = close(fd) == 0;
  // A failed write keeps its own reason; close() supplies one only after a full write.
  if (written && !closed) why = std::strerror(errno);
  return closed && written;
}

int DirectoryLockNew(const std::string& path, std::string& why) {
  const std::string making = path + ".new";
  const int fd = open(making.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  // The lock belongs to the open file, not its name, so it survives the rename, which replaces any
  // file already at path.
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && rename(making.c_str(), path.c_str()) == 0)
    return fd;
  why = std::strerror(errno);
  if (fd >= 0) close(fd);
  unlink(making.c_str());
  return -1;
}

bool DirectoryLockFree(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // A successful probe holds the lock itself until the close below.
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// The file stays on disk, so a later probe can find it free.
void DirectoryUnlock(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace torvanix
