// A watch on a file for the tests: whether it was opened for writing or
// written while the watch was on. Root may write a read-only file, so the
// open itself is what a test of "never opened for writing" counts.
#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

namespace torvanix::test {

class WriteWatch {
 public:
  explicit WriteWatch(const std::string& path) {
    Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(inotify_add_watch(Fd, path.c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);
  }
  ~WriteWatch() { close(Fd); }
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;
  bool Written() const {
    alignas(inotify_event) char events[4096];
    return read(Fd, events, sizeof events) > 0;
  }

 private:
  int Fd = -1;
};

}  // namespace torvanix::test
