// Case-blind name resolution and text files over POSIX calls.
#include "drivers/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "drivers/process.h"

namespace torvanix {

namespace {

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

[[noreturn]] void RaiseFromErrno() {
  RaiseRunTimeError(RunTimeErrorFromErrno(errno));
}

int OpenOrRaise(std::string_view name, int flags) {
  const std::string path = FileResolve(name);
  if (path.empty()) RaiseRunTimeError(ErrorCode::BadFileName);
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) RaiseFromErrno();
  return fd;
}

void WriteAllOrRaise(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      RaiseRunTimeError(RunTimeErrorFromErrno(err));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void CloseOrRaise(int fd) {
  if (close(fd) != 0 && errno != EINTR) RaiseFromErrno();
}

}  // namespace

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

void FileTouch(std::string_view name) {
  CloseOrRaise(OpenOrRaise(name, O_WRONLY | O_APPEND | O_CREAT));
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
  const int fd = OpenOrRaise(name, O_RDONLY);
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      RaiseRunTimeError(RunTimeErrorFromErrno(err));
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  CloseOrRaise(fd);
  return SplitTextLines(bytes);
}

void TextFileAppendLine(std::string_view name, std::string_view line) {
  const int fd = OpenOrRaise(name, O_WRONLY | O_APPEND | O_CREAT);
  std::string bytes(line);
  bytes += "\r\n";
  WriteAllOrRaise(fd, bytes);
  CloseOrRaise(fd);
}

void TextFileWriteLines(std::string_view name, const std::vector<std::string>& lines) {
  const int fd = OpenOrRaise(name, O_WRONLY | O_TRUNC | O_CREAT);
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  WriteAllOrRaise(fd, bytes);
  CloseOrRaise(fd);
}

}  // namespace torvanix
