// A door directory the door may not write: the real binary, run for a
// caller on its standard input and output as a board runs it, tells the
// caller in one line and plays nothing, makes nothing there, and leaves the
// path and the cause where a person reads them. Run as root, the door is
// started as nobody, as a board's door user would be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t Nobody = 65534;

struct DoorRun {
  int Code = -1;
  std::string Out;
  std::string Err;
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// The door in directory for a caller who sends nothing, as the user nobody
// when this runs as root: binary is a copy nobody may run, wherever the
// build stands.
DoorRun RunDoorIn(const fs::path& directory, const fs::path& binary) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (chdir(directory.c_str()) != 0) _exit(126);
    if (geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0)) _exit(126);
    execl(binary.c_str(), binary.c_str(), "DOOR.SYS", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  DoorRun run;
  run.Out = ReadAll(out[0]);
  run.Err = ReadAll(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Listing(const fs::path& directory) {
  std::string names;
  for (const auto& entry : fs::directory_iterator(directory))
    names += entry.path().filename().string() + " ";
  return names;
}

TEST(DoorDirectoryTest, ADirectoryTheDoorMayNotWriteIsToldAndPlaysNothing) {
  char pattern[] = "/tmp/torvanix-readonly-XXXXXX";
  const fs::path directory = mkdtemp(pattern);
  std::ofstream(directory / "TORVANIX.cfg") << RemoteSettings;
  std::ofstream(directory / "DOOR.SYS") << RemoteDoorSys;
  fs::copy_file(std::string(TORVANIX_DATA_DIR) + "/TORVANIX.INS", directory / "TORVANIX.INS");
  char binPattern[] = "/tmp/torvanix-readonly-bin-XXXXXX";
  const fs::path bin = mkdtemp(binPattern);
  ASSERT_EQ(chmod(bin.c_str(), 0755), 0);
  fs::copy_file(TORVANIX_BINARY, bin / "torvanix");
  fs::permissions(bin / "torvanix", fs::perms(0755));
  const std::string before = Listing(directory);
  ASSERT_EQ(chmod(directory.c_str(), 0555), 0);
  const DoorRun run = RunDoorIn(directory, bin / "torvanix");
  chmod(directory.c_str(), 0755);
  EXPECT_EQ(run.Code, 0);
  EXPECT_NE(run.Out.find("The door cannot be played here today; the sysop has been told."),
            std::string::npos)
      << run.Out;
  EXPECT_EQ(run.Out.find("Choice -=>"), std::string::npos) << "the caller played";
  EXPECT_EQ(Listing(directory), before) << "nothing may be made there";
  if (!fs::exists("/dev/log")) {  // with no system log, standard error has the line
    EXPECT_NE(run.Err.find("The door cannot be played here (.: Permission denied)"),
              std::string::npos)
        << run.Err;
  }
  fs::remove_all(directory);
  fs::remove_all(bin);
}

}  // namespace
}  // namespace torvanix::test
