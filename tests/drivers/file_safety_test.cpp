// Files that stay whole and keep what the sysop gave them: a rebuild keeps
// the owner, group and mode; a write stopped by a full disk leaves the file
// as it was and says so with error 61; a rebuild clears the temporary files
// of killed nodes and no other; a touch never opens a file that is there.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "drivers/files.h"
#include "drivers/process.h"
#include "drivers/recordfile.h"
#include "tests/harness/harness.h"
#include "tests/harness/writewatch.h"

namespace torvanix::test {
namespace {

constexpr int Length = 4;
constexpr uid_t Nobody = 65534;

std::set<std::string> FilesHere() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    names.insert(entry.path().filename().string());
  return names;
}

// The process may write files only up to bytes long, as a full disk would
// stop it (EFBIG, with SIGXFSZ ignored), until the end of the scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &Old);
    rlimit limit = Old;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &Old);
    std::signal(SIGXFSZ, OldHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit Old{};
  void (*OldHandler)(int) = SIG_DFL;
};

// A process number that runs no process: a child that has ended and been
// reaped.
pid_t DeadPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

class FileSafetyTest : public DoorTest {};

struct Permissions {
  uid_t Owner;
  gid_t Group;
  mode_t Mode;
};

Permissions PermissionsOf(const std::string& name) {
  struct stat st {};
  EXPECT_EQ(stat(name.c_str(), &st), 0);
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

TEST_F(FileSafetyTest, ARebuildKeepsTheOwnerGroupAndModeOfTheFile) {
  struct Case {
    const char* Name;
    bool NeedsRoot;
    uid_t Owner;
    gid_t Group;
    mode_t Mode;
  };
  const Case cases[] = {
      {"our own file, private", false, geteuid(), getegid(), 0600},
      {"our own file, for the group", false, geteuid(), getegid(), 0664},
      {"another user's file, for the group", true, Nobody, Nobody, 0660},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.NeedsRoot && geteuid() != 0) continue;  // only root gives files away
    WriteFile("DATA.REC", "aaaabbbb");
    ASSERT_EQ(chown("DATA.REC", c.Owner, c.Group), 0);
    ASSERT_EQ(chmod("DATA.REC", c.Mode), 0);
    RecordFile file;
    RecordFileOpen(file, "DATA.REC", Length, RecordLock::Exclusive);
    RecordFileReplace(file, "bbbbaaaa");
    RecordFileClose(file);
    EXPECT_EQ(ReadFile("DATA.REC"), "bbbbaaaa");
    const Permissions after = PermissionsOf("DATA.REC");
    EXPECT_EQ(after.Owner, c.Owner);
    EXPECT_EQ(after.Group, c.Group);
    EXPECT_EQ(after.Mode, c.Mode);
  }
}

// Each write is stopped by the limit part-way through its bytes.
TEST_F(FileSafetyTest, AWriteStoppedByAFullDiskLeavesTheFileAsItWasAndIsDiskFull) {
  struct Case {
    const char* Name;
    std::string Old;
    rlim_t Limit;
    std::function<void()> Work;
  };
  const Case cases[] = {
      {"a record appended", "aaaabbbb", 10,
       [] {
         RecordFile file;
         RecordFileOpen(file, "DATA.REC", Length, RecordLock::Exclusive);
         RecordFileWrite(file, 3, "cccc");
       }},
      {"a part-record made whole", "aaaabbbbcc", 11,
       [] {
         RecordFile file;
         RecordFileOpen(file, "DATA.REC", Length, RecordLock::Exclusive);
         RecordFileWrite(file, 3, "xxxx");
       }},
      {"a rebuild", "aaaabbbb", 6,
       [] {
         RecordFile file;
         RecordFileOpen(file, "DATA.REC", Length, RecordLock::Exclusive);
         RecordFileReplace(file, "xxxxyyyy");
       }},
      {"a line appended", "an old line\r\n", 16,
       [] { TextFileAppendLine("DATA.REC", "a longer new line"); }},
      {"a text file rewritten", "an old line\r\nanother\r\n", 24,
       [] {
         TextFileWriteLines("DATA.REC", {"a longer first line", "and a second one"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile("DATA.REC", c.Old);
    {
      const FileSizeLimit full(c.Limit);
      EXPECT_EQ(ErrorOf(c.Work), ErrorCode::DiskFull);
    }
    EXPECT_EQ(ReadFile("DATA.REC"), c.Old);
    std::filesystem::remove("DATA.REC.lock");
    EXPECT_EQ(FilesHere(), std::set<std::string>{"DATA.REC"});  // no temporary file
  }
}

// A node killed between writing its temporary file and renaming it leaves
// the file behind; the next rebuild clears it, and only such files.
TEST_F(FileSafetyTest, ARebuildRemovesTheTemporaryFilesOfKilledNodesOnly) {
  const std::string dead = std::to_string(DeadPid());
  const std::string alive = std::to_string(getppid());
  struct Case {
    std::string Name;
    bool Old;  // last written two hours ago
    bool Removed;
  };
  const Case cases[] = {
      {".DATA.REC." + dead + "-1.tmp", false, true},
      {".DATA.REC." + dead + "-12.tmp", true, true},
      // a running process: a node still writing, unless it is old enough that
      // its number has gone to another process since
      {".DATA.REC." + alive + "-1.tmp", false, false},
      {".DATA.REC." + alive + "-2.tmp", true, true},
      // not a temporary file of this file
      {".OTHER.REC." + dead + "-1.tmp", false, false},
      {".DATA.REC.notes.tmp", true, false},
      {".DATA.REC." + dead + "-1.tmp.keep", true, false},
      {"DATA.REC." + dead + "-1.tmp", true, false},
  };
  for (const Case& c : cases) {
    WriteFile(c.Name, "left over");
    if (!c.Old) continue;
    const timeval twoHoursAgo[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    ASSERT_EQ(utimes(c.Name.c_str(), twoHoursAgo), 0);
  }
  WriteFile("DATA.REC", "aaaa");
  RecordFile file;
  RecordFileOpen(file, "DATA.REC", Length, RecordLock::Exclusive);
  RecordFileReplace(file, "bbbb");
  RecordFileClose(file);
  EXPECT_EQ(ReadFile("DATA.REC"), "bbbb");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(HasFile(c.Name), !c.Removed);
  }
}

TEST_F(FileSafetyTest, ATouchCreatesAMissingFileAndNeverOpensOneThatIsThereForWriting) {
  WriteFile("SETUP.CFG", "KEY=VALUE\r\n");
  ASSERT_EQ(chmod("SETUP.CFG", 0444), 0);
  {
    const WriteWatch watch("SETUP.CFG");
    EXPECT_EQ(ErrorOf([] { FileTouch("setup.cfg"); }), 0);
    EXPECT_FALSE(watch.Written());
  }
  EXPECT_EQ(ReadFile("SETUP.CFG"), "KEY=VALUE\r\n");
  EXPECT_EQ(ErrorOf([] { FileTouch("NEW.CFG"); }), 0);
  EXPECT_TRUE(HasFile("NEW.CFG"));
  EXPECT_EQ(ReadFile("NEW.CFG"), "");
}

}  // namespace
}  // namespace torvanix::test
