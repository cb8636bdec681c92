// One caller, one seat, run as the whole door: a call under a name whose
// seat another call holds (as the player file compares names) is told so in
// one line and ends before any record is read, with a line in TORVANIX.ERR;
// any other name plays; the seat goes with the call, and with a killed
// holder.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "door/seat.h"
#include "drivers/files.h"
#include "records/records.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

namespace fs = std::filesystem;

const std::string SeatTaken =
    "You are already in Torvanix on another node; returning you to the BBS.";
const std::string MenuPrompt = "Choice -=>";

std::string DoorSysFor(const std::string& name) {
  std::string text = RemoteDoorSys;
  return text.replace(text.find("Ann Lee"), 7, name);
}

// A seat held as another door holds it: its own opening of the lock file.
struct HeldSeat {
  explicit HeldSeat(const std::string& name)
      : Path(SeatFileName(SeatKey(name, NameWidth))), Fd(FileLockTakeNow(Path)) {}
  ~HeldSeat() { FileLockRelease(Fd, Path); }
  std::string Path;
  int Fd;
};

class SeatTest : public DoorTest {};

TEST_F(SeatTest, ACallerAlreadyInTheDoorIsTurnedAwayBeforeAnyRecordIsRead) {
  struct Case {
    const char* Name;
    std::string Held;    // the name of the call in the door
    std::string Caller;  // the name the drop file gives
    bool Refused;
  };
  const std::string thirty = "Abcdefghij Klmnopqrst Uvwxyzabc";  // 31 letters and blanks
  const Case cases[] = {
      {"the same name", "Ann Lee", "Ann Lee", true},
      {"in another case and spacing", "Ann Lee", "aNN   lee", true},
      {"alike in the 30 letters the player file keeps", thirty + "d", thirty + "e", true},
      {"another name", "Bob Ray", "Ann Lee", false},
      {"a name that only begins alike", "Ann Leeds", "Ann Lee", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    for (const char* name : {"TORVANIX.ERR", "TORVANIX.PLY", "TORVANIX.DAT"}) std::remove(name);
    WriteFile("TORVANIX.cfg", RemoteSettings);
    WriteFile("DOOR.SYS", DoorSysFor(c.Caller));
    const HeldSeat held(c.Held);
    ASSERT_GE(held.Fd, 0);
    Play({{.Until = MenuPrompt, .Then = [this] { DropCarrier(); }}});
    EXPECT_EQ(RunDoor("DOOR.SYS"), 0);
    const std::string sent = TakeSent();
    const std::string log = HasFile("TORVANIX.ERR") ? ReadFile("TORVANIX.ERR") : "";
    EXPECT_EQ(CountOf(sent, SeatTaken), c.Refused ? 1 : 0);
    EXPECT_EQ(CountOf(log, " already in the door: a second call refused on "), c.Refused ? 1 : 0)
        << log;
    // Refused, the call reads and writes no record and shows no title.
    EXPECT_EQ(HasFile("TORVANIX.PLY"), !c.Refused);
    EXPECT_EQ(HasFile("TORVANIX.DAT"), !c.Refused);
    EXPECT_EQ(CountOf(sent, "Dropped Carrier") + CountOf(log, "Dropped Carrier"),
              c.Refused ? 0 : 1);
    EXPECT_EQ(StepsLeft(), c.Refused ? 1u : 0u);
    // The held seat stays held; the call's own is gone with it.
    EXPECT_TRUE(fs::exists(held.Path));
    EXPECT_EQ(FileLockTakeNow(held.Path), -1);
    EXPECT_FALSE(fs::exists(SeatFileName(SeatKey(c.Caller, NameWidth))) && !c.Refused);
  }
}

TEST_F(SeatTest, TheSeatIsHeldForTheCallAndFreedAtItsEnd) {
  WriteFile("TORVANIX.cfg", RemoteSettings);
  WriteFile("DOOR.SYS", RemoteDoorSys);
  const std::string path = SeatFileName(SeatKey("Ann Lee", NameWidth));
  int during = 0;
  Play({{.Until = MenuPrompt, .Then = [&] {
           during = FileLockTakeNow(path);
           DropCarrier();
         }}});
  EXPECT_EQ(RunDoor("DOOR.SYS"), 0);
  EXPECT_EQ(during, -1);
  EXPECT_FALSE(fs::exists(path));
  const int after = FileLockTakeNow(path);
  EXPECT_GE(after, 0);
  FileLockRelease(after, path);
  EXPECT_FALSE(fs::exists(path));
}

// The lock goes with its process: a door killed in the middle of a call
// leaves its file, but not its seat.
TEST(SeatLock, AKilledHolderFreesTheSeat) {
  const std::string path = (fs::temp_directory_path() / ".torvanix-seat-test.seat").string();
  std::remove(path.c_str());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const char taken = FileLockTakeNow(path) >= 0 ? 'y' : 'n';
    (void)!write(ready[1], &taken, 1);
    pause();
    _exit(0);
  }
  char taken = 0;
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  EXPECT_EQ(taken, 'y');
  EXPECT_EQ(FileLockTakeNow(path), -1);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  const int fd = FileLockTakeNow(path);
  EXPECT_GE(fd, 0);
  FileLockRelease(fd, path);
  EXPECT_FALSE(fs::exists(path));
  close(ready[0]);
  close(ready[1]);
}

TEST(SeatLock, NamesBecomeKeysAsThePlayerFileComparesThem) {
  struct Case {
    std::string Name;
    std::string Key;
  };
  const Case cases[] = {
      {"Ann Lee", "Ann Lee"},         {"Ann Lee   ", "Ann Lee"},
      {"Ann\x1b[31m Lee", "Ann Lee"}, {std::string(29, 'a') + " b", std::string(29, 'a')},
      {"../../etc", "../../etc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SeatKey(c.Name, NameWidth), c.Key);
  }
  // No key makes a path: the file name is the key's bytes in hex.
  EXPECT_EQ(SeatFileName("../A"), ".torvanix-2e2e2f41.seat");
}

}  // namespace
}  // namespace torvanix::test
