// Record files on their own: records by number from 1, a part-record at the
// end, missing files, the lock file beside the (case-matched, link-resolved)
// data file, locks held by other processes, and rebuilds that leave no
// temporary file behind.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "drivers/process.h"
#include "drivers/recordfile.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

// Record length in bytes for these tests: record n starts at byte (n - 1) * 4, and each full
// record literal below is four characters long.
constexpr int Length = 4;

// Whether another process, trying once, gets the lock on lockPath.
bool AnotherProcessGetsLock(const std::string& lockPath, int operation) {
  // The probe runs in a child that opens lockPath itself. flock ties a lock to an open file
  // description, so this fresh one competes with the lock of the process under test.
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(lockPath.c_str(), O_RDONLY | O_CREAT, 0644);
    // LOCK_NB makes a held lock an immediate failure instead of a wait, and the result travels
    // back as the exit status. _exit skips the exit handlers and stdio buffers inherited from the
    // test process.
    _exit(fd >= 0 && flock(fd, operation | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another node: a child process holding a lock on lockPath until it is
// destroyed, or for holdMilliseconds when that is given.
class OtherNode {
 public:
  // Returns only after the child has reported on its lock, so a test can rely on the lock being
  // held from the next statement on. A holdMilliseconds of -1 is poll's "no time limit".
  OtherNode(const std::string& lockPath, int operation, int holdMilliseconds = -1) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(Release) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    Pid = fork();
    if (Pid == 0) {
      close(ready[0]);
      // The child must drop its own copy of the write end; otherwise the pipe would never hang up
      // and the poll below would not see the parent let go.
      close(Release[1]);
      const int fd = open(lockPath.c_str(), O_RDONLY | O_CREAT, 0644);
      const char taken = fd >= 0 && flock(fd, operation) == 0 ? 1 : 0;
      (void)!write(ready[1], &taken, 1);
      pollfd release{Release[0], POLLIN, 0};
      // Nothing is ever written to this pipe: the wait ends when the parent closes its write end,
      // or when the time is up. Exiting then closes fd, which frees the lock.
      poll(&release, 1, holdMilliseconds);
      _exit(0);
    }
    // With the parent's write end closed, a child that dies before reporting gives the read an end
    // of file instead of blocking it forever.
    close(ready[1]);
    close(Release[0]);
    char taken = 0;
    if (read(ready[0], &taken, 1) != 1 || taken != 1) ADD_FAILURE() << "the other node has no lock";
    close(ready[0]);
  }
  ~OtherNode() {
    // Closing comes before waiting, since a child without a time limit exits only on this hang-up.
    // Waiting for its exit means the lock is free once the destructor returns.
    close(Release[1]);
    if (Pid > 0) waitpid(Pid, nullptr, 0);
  }
  // A copy would close the same descriptor and wait for the same child a second time.
  OtherNode(const OtherNode&) = delete;
  OtherNode& operator=(const OtherNode&) = delete;

 private:
  pid_t Pid = -1;
  int Release[2] = {-1, -1};
};

// Lists the working directory without descending, subdirectories included by name; the set makes
// comparisons independent of directory order.
std::set<std::string> FilesHere() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    names.insert(entry.path().filename().string());
  return names;
}

// The tests use relative names and some compare the whole directory listing, so each counts on a
// working directory free of leftovers.
class RecordFileTest : public DoorTest {};

TEST_F(RecordFileTest, RecordsAreReadAndWrittenByNumberFromOne) {
  RecordFile file;
  RecordFileOpen(file, "DATA.REC", Length, RecordLock::Exclusive);
  RecordFileWrite(file, 1, "aaaa");
  RecordFileWrite(file, 3, "cccc");  // past the end: record 2 reads as zeros
  const std::string zeros(Length, '\0');
  struct Case {
    long First, Count;
    std::string Bytes;
  };
  // A count that runs past the end is cut to the records there are: from record 2, a count of 9
  // gives the 8 bytes of records 2 and 3. Starting past the end, or asking for none, gives an
  // empty string.
  const Case cases[] = {
      {1, 1, "aaaa"},         {2, 1, zeros}, {3, 1, "cccc"}, {1, 3, "aaaa" + zeros + "cccc"},
      {2, 9, zeros + "cccc"}, {4, 1, ""},    {3, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.First) + " count " + std::to_string(c.Count));
    EXPECT_EQ(RecordFileRead(file, c.First, c.Count), c.Bytes);
  }
  EXPECT_EQ(RecordFileCount(file), 3);
  RecordFileWrite(file, 2, "bbbb");
  RecordFileClose(file);
  EXPECT_EQ(ReadFile("DATA.REC"), "aaaabbbbcccc");
}

TEST_F(RecordFileTest, RecordNumbersBelowOneAreBadRecordNumbers) {
  WriteFile("DATA.REC", "aaaabbbb");
  RecordFile file;
  RecordFileOpen(file, "DATA.REC", Length, RecordLock::Exclusive);
  struct Case {
    const char* Name;
    std::function<void()> Work;
  };
  // The last case asks for records -1 to 1, a range that reaches a real record, and is still
  // refused because of where it starts.
  const Case cases[] = {
      {"write 0", [&file] { RecordFileWrite(file, 0, "xxxx"); }},
      {"write -1", [&file] { RecordFileWrite(file, -1, "xxxx"); }},
      {"read 0", [&file] { RecordFileRead(file, 0, 1); }},
      {"read -1", [&file] { RecordFileRead(file, -1, 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ErrorOf(c.Work), ErrorCode::BadRecordNumber);
  }
  RecordFileClose(file);
  EXPECT_EQ(ReadFile("DATA.REC"), "aaaabbbb");
}

TEST_F(RecordFileTest, APartRecordAtTheEndIsNoRecordButIsReadWithTheRest) {
  // Ten bytes at length 4 are two whole records and two bytes over. The size counts those two
  // bytes, the record count does not.
  WriteFile("DATA.REC", "aaaabbbbcc");
  RecordFile file;
  RecordFileOpenForReading(file, "DATA.REC", Length, RecordLock::Shared);
  EXPECT_EQ(RecordFileSize(file), 10);
  EXPECT_EQ(RecordFileCount(file), 2);
  EXPECT_EQ(RecordFileRead(file, 1, 5), "aaaabbbb");
  EXPECT_EQ(RecordFileRead(file, 3, 1), "");
  EXPECT_EQ(RecordFileReadAll(file), "aaaabbbbcc");
  RecordFileClose(file);
  // Writing the third record makes the part-record whole.
  RecordFileOpen(file, "DATA.REC", Length, RecordLock::Exclusive);
  // Record 3 covers bytes 8 to 11, so it overwrites the stray "cc" and extends the file to 12
  // bytes.
  RecordFileWrite(file, 3, "cccc");
  EXPECT_EQ(RecordFileCount(file), 3);
  RecordFileClose(file);
  EXPECT_EQ(ReadFile("DATA.REC"), "aaaabbbbcccc");
}

TEST_F(RecordFileTest, AMissingFileReadsEmptyAndOnlyAnOpenForWritingCreatesIt) {
  // Both lock kinds are tried because an exclusive lock alone must not create the file; the kind
  // of open decides that.
  for (RecordLock lock : {RecordLock::Shared, RecordLock::Exclusive}) {
    SCOPED_TRACE(lock == RecordLock::Shared ? "shared" : "exclusive");
    RecordFile file;
    RecordFileOpenForReading(file, "GONE.REC", Length, lock);
    EXPECT_EQ(RecordFileSize(file), 0);
    EXPECT_EQ(RecordFileCount(file), 0);
    EXPECT_EQ(RecordFileRead(file, 1, 1), "");
    EXPECT_EQ(RecordFileReadAll(file), "");
    EXPECT_NE(ErrorOf([&file] { RecordFileWrite(file, 1, "xxxx"); }), 0);
    RecordFileClose(file);
    EXPECT_FALSE(HasFile("GONE.REC"));
  }
  RecordFile file;
  RecordFileOpen(file, "GONE.REC", Length, RecordLock::Exclusive);
  EXPECT_EQ(RecordFileCount(file), 0);
  RecordFileClose(file);
  EXPECT_TRUE(HasFile("GONE.REC"));
  EXPECT_EQ(ReadFile("GONE.REC"), "");
}

// Nodes that name the file in another case, or reach it through a link,
// lock the same lock file: the one beside the file on disk.
TEST_F(RecordFileTest, TheLockFileStandsBesideTheFileOnDisk) {
  WriteFile("PLAYERS.REC", "abcd");
  std::filesystem::create_directory("node1");
  // A relative link target is resolved from the link's own directory, hence the "../".
  std::filesystem::create_symlink("../PLAYERS.REC", "node1/LINKED.REC");
  for (const char* name : {"PLAYERS.REC", "players.rec", "node1/LINKED.REC"}) {
    SCOPED_TRACE(name);
    RecordFile file;
    RecordFileOpenForReading(file, name, Length, RecordLock::Exclusive);
    EXPECT_EQ(RecordFileReadAll(file), "abcd");
    // A shared request is refused only by an exclusive lock, so this shows both which lock file is
    // used and that it is locked exclusively.
    EXPECT_FALSE(AnotherProcessGetsLock("PLAYERS.REC.lock", LOCK_SH));
    RecordFileClose(file);
  }
  // One lock file for all three names, and it stays on disk after the close.
  EXPECT_EQ(FilesHere(), (std::set<std::string>{"PLAYERS.REC", "PLAYERS.REC.lock", "node1"}));
  EXPECT_EQ(std::filesystem::directory_iterator("node1")->path().filename(), "LINKED.REC");
}

TEST_F(RecordFileTest, TheLockIsHeldWhileTheFileIsOpenAndFreedAtTheClose) {
  WriteFile("DATA.REC", "aaaa");
  struct Case {
    const char* Name;
    const char* File;
    RecordLock Ours;
    int Theirs;
    bool TheyGetIt;
  };
  const Case cases[] = {
      {"two readers", "DATA.REC", RecordLock::Shared, LOCK_SH, true},
      {"a writer while we read", "DATA.REC", RecordLock::Shared, LOCK_EX, false},
      {"a reader while we write", "DATA.REC", RecordLock::Exclusive, LOCK_SH, false},
      {"a writer while we write", "DATA.REC", RecordLock::Exclusive, LOCK_EX, false},
      {"a missing file is locked too", "GONE.REC", RecordLock::Exclusive, LOCK_EX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string lockPath = std::string(c.File) + ".lock";
    RecordFile file;
    // Opened for reading even with an exclusive lock, so the missing file can be locked without
    // being created.
    RecordFileOpenForReading(file, c.File, Length, c.Ours);
    EXPECT_EQ(AnotherProcessGetsLock(lockPath, c.Theirs), c.TheyGetIt);
    RecordFileClose(file);
    // An exclusive request fails against a lock of either kind, so success means nothing is left
    // held.
    EXPECT_TRUE(AnotherProcessGetsLock(lockPath, LOCK_EX));
  }
}

TEST_F(RecordFileTest, ALockAnotherNodeHoldsTooLongIsPermissionDenied) {
  // Keeps the refused cases short, as each has to wait this long before it fails.
  RecordFiles.LockWaitSeconds = 0.05;
  WriteFile("DATA.REC", "aaaa");
  struct Case {
    const char* Name;
    int Theirs;
    RecordLock Ours;
    bool ForWriting;
    const char* File;
    int Error;
  };
  const Case cases[] = {
      {"reading past a writer", LOCK_EX, RecordLock::Shared, false, "DATA.REC",
       ErrorCode::PermissionDenied},
      {"writing past a writer", LOCK_EX, RecordLock::Exclusive, true, "DATA.REC",
       ErrorCode::PermissionDenied},
      {"writing past a reader", LOCK_SH, RecordLock::Exclusive, true, "DATA.REC",
       ErrorCode::PermissionDenied},
      {"reading beside a reader", LOCK_SH, RecordLock::Shared, false, "DATA.REC", 0},
      // The lock comes first: a file that cannot be locked is not created.
      {"creating past a writer", LOCK_EX, RecordLock::Exclusive, true, "NEW.REC",
       ErrorCode::PermissionDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // True for DATA.REC and false for NEW.REC, so the later check catches a refused open that
    // creates its file.
    const bool existed = HasFile(c.File);
    const OtherNode other(std::string(c.File) + ".lock", c.Theirs);
    RecordFile file;
    EXPECT_EQ(ErrorOf([&] {
                if (c.ForWriting) {
                  RecordFileOpen(file, c.File, Length, c.Ours);
                } else {
                  RecordFileOpenForReading(file, c.File, Length, c.Ours);
                }
              }),
              c.Error);
    EXPECT_EQ(HasFile(c.File), existed);
    if (c.Error == 0) {
      EXPECT_EQ(RecordFileReadAll(file), "aaaa");
      RecordFileClose(file);
    }
  }
}

TEST_F(RecordFileTest, ALockAnotherNodeGivesUpInTimeIsWaitedFor) {
  WriteFile("DATA.REC", "aaaa");
  // The open below has to outlast these 300 milliseconds, so this test needs a LockWaitSeconds
  // above 0.3, not the 0.05 of the test before.
  const OtherNode other("DATA.REC.lock", LOCK_EX, 300);
  RecordFile file;
  RecordFileOpen(file, "DATA.REC", Length, RecordLock::Exclusive);
  RecordFileWrite(file, 2, "bbbb");
  RecordFileClose(file);
  EXPECT_EQ(ReadFile("DATA.REC"), "aaaabbbb");
}

TEST_F(RecordFileTest, ARebuildLeavesNoTemporaryFileAndTheFileOpenOnItsNewContents) {
  struct Case {
    const char* Name;
    std::string Old, New;
    long Count;
  };
  const Case cases[] = {
      {"grown", "aaaabbbb", "xxxxyyyyzzzz", 3},
      {"shrunk to a part-record", "aaaabbbb", "xx", 0},
      {"emptied", "aaaabbbb", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile("DATA.REC", c.Old);
    RecordFile file;
    RecordFileOpen(file, "DATA.REC", Length, RecordLock::Exclusive);
    RecordFileReplace(file, c.New);
    // Checked while the file is still open, so the temporary file has to be gone when the replace
    // returns, not merely after the close.
    EXPECT_EQ(FilesHere(), (std::set<std::string>{"DATA.REC", "DATA.REC.lock"}));
    EXPECT_EQ(ReadFile("DATA.REC"), c.New);
    EXPECT_EQ(RecordFileCount(file), c.Count);
    EXPECT_EQ(RecordFileReadAll(file), c.New);
    // The lock is held across the rebuild: even a shared request is still refused.
    EXPECT_FALSE(AnotherProcessGetsLock("DATA.REC.lock", LOCK_SH));
    // A write after the rebuild lands in the file now on disk.
    RecordFileWrite(file, 1, "wwww");
    RecordFileClose(file);
    // Record 1 replaces the first four bytes: "xxxxyyyyzzzz" becomes "wwwwyyyyzzzz", while "xx"
    // and the empty file both become "wwww". The size test is needed because substr(4) throws on a
    // string shorter than 4.
    const std::string expected = "wwww" + (c.New.size() > 4 ? c.New.substr(4) : "");
    EXPECT_EQ(ReadFile("DATA.REC"), expected);
  }
}

}  // namespace
}  // namespace torvanix::test
