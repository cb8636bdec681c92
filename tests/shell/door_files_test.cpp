// The files of a whole call, each standing on disk as every kind of thing a
// board's directory can hold: the door uses a regular file or a link it may
// follow, refuses anything else with the error trap's line and the reason in
// the system log, writes nothing through what it refuses and never waits on
// a FIFO; read-only set-up files are only read; and a store that fails at
// the goodbye is logged, also after a carrier loss and with a full disk.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "door/door.h"
#include "drivers/systemlog.h"
#include "tests/harness/harness.h"
#include "tests/harness/writewatch.h"

namespace torvanix::test {
namespace {

namespace fs = std::filesystem;

const std::string MenuPrompt = "Choice -=>";
const std::string Settings =
    "BBSNAME=The Board\r\nDOORTIME=30\r\nHOWHARD=EASY\r\nMONOBULL=mono.bbs\r\n";
constexpr uid_t Nobody = 65534;

bool Logged(const std::string& text) {
  for (const std::string& line : SystemLog.Lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string SystemLogText() {
  std::string text;
  for (const std::string& line : SystemLog.Lines) text += line + "\n";
  return text;
}

// A FIFO the door waits on would hang the test: after a generous time this
// opens the other end over and over, so the door's open and read end, and
// notes that it had to.
class FifoHangGuard {
 public:
  explicit FifoHangGuard(std::string path) : Path(std::move(path)), Thread([this] { Watch(); }) {}
  ~FifoHangGuard() {
    {
      const std::lock_guard<std::mutex> hold(Lock);
      Done = true;
    }
    Wake.notify_all();
    Thread.join();
  }
  FifoHangGuard(const FifoHangGuard&) = delete;
  FifoHangGuard& operator=(const FifoHangGuard&) = delete;
  std::atomic<bool> Hung{false};

 private:
  void Watch() {
    std::unique_lock<std::mutex> hold(Lock);
    if (Wake.wait_for(hold, std::chrono::seconds(20), [this] { return Done; })) return;
    Hung = true;
    while (!Wake.wait_for(hold, std::chrono::milliseconds(50), [this] { return Done; })) {
      const int fd = open(Path.c_str(), O_RDWR | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
  }
  std::string Path;
  std::mutex Lock;
  std::condition_variable Wake;
  bool Done = false;
  std::thread Thread;
};

// One of the files of a call, with what a proper one holds and the trap's
// location of the step that first uses it (0: the error log itself).
struct DoorFile {
  const char* Name;
  std::string Content;
  int Location;
  bool Given;  // the board hands it over; the door makes the others
};

// What stands at the file's name. The target of the links is victim/target,
// holding the file's proper content.
enum class Kind {
  Regular,
  LinkToOurs,
  LinkToOthersFile,
  LinkOwnedByOther,
  DanglingLink,
  Fifo,
  Directory,
  Socket,
  LinkToDevNull
};

struct KindCase {
  const char* Name;
  Kind What;
  bool NeedsRoot;
  const char* Reason;  // nullptr: the door uses it
  int Code;
};

const KindCase Kinds[] = {
    {"a regular file", Kind::Regular, false, nullptr, 0},
    {"our link to our file", Kind::LinkToOurs, false, nullptr, 0},
    {"our link to another user's file", Kind::LinkToOthersFile, true, "target not owned", 70},
    {"another user's link to our file", Kind::LinkOwnedByOther, true, "link not owned", 70},
    {"a dangling link", Kind::DanglingLink, false, "dangling link", 75},
    {"a FIFO", Kind::Fifo, false, "not a regular file", 75},
    {"a directory", Kind::Directory, false, "not a regular file", 75},
    {"a socket", Kind::Socket, false, "not a regular file", 75},
    {"a link to /dev/null", Kind::LinkToDevNull, false, "not a regular file", 75},
};

void MakeSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

class DoorFilesTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Files = {
        // Refused where they are read: nothing is made in their place first.
        {"TORVANIX.cfg", Settings, TrapLocation::ConfigRead, true},
        {"DOOR.SYS", ReadFile(FixturePath("dropfiles/doorsys-node/DOOR.SYS")),
         TrapLocation::DropFileRead, true},
        {"TORVANIX.PLY", "precious", 53, false},
        {"TORVANIX.DAT", "precious", 51, false},
        {"mono.bbs", "precious", 56, false},
        {"TORVANIX.ERR", "an old line\r\n", 0, false},
    };
  }
  // A fresh directory with every file of the call proper, the one named
  // standing as kind.
  void Prepare(const DoorFile& file, Kind kind) {
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    for (const DoorFile& other : Files) {
      if (std::string(other.Name) != file.Name && other.Given) WriteFile(other.Name, other.Content);
    }
    WriteFile("TORVANIX.INS", "How to play\r\n");
    fs::create_directory("victim");
    const std::string target = "victim/target";
    if (kind != Kind::DanglingLink) WriteFile(target, file.Content);
    const char* name = file.Name;
    switch (kind) {
      case Kind::Regular:
        WriteFile(name, file.Content);
        break;
      case Kind::LinkToOthersFile:
        ASSERT_EQ(chown(target.c_str(), Nobody, Nobody), 0);
        [[fallthrough]];
      case Kind::LinkToOurs:
      case Kind::DanglingLink:
        fs::create_symlink(target, name);
        break;
      case Kind::LinkOwnedByOther:
        fs::create_symlink(target, name);
        ASSERT_EQ(lchown(name, Nobody, Nobody), 0);
        break;
      case Kind::Fifo:
        ASSERT_EQ(mkfifo(name, 0644), 0);
        break;
      case Kind::Directory:
        fs::create_directory(name);
        break;
      case Kind::Socket:
        MakeSocket(name);
        break;
      case Kind::LinkToDevNull:
        fs::create_symlink("/dev/null", name);
        break;
    }
  }
  // A call from the drop file that loses its carrier at the menu, so that
  // it passes every file: set-up, records, the goodbye and the log.
  void RunCall(const DoorFile& file) {
    const FifoHangGuard guard(file.Name);
    Play({{.Until = MenuPrompt, .Then = [this] { DropCarrier(); }}});
    EXPECT_EQ(RunDoor("DOOR.SYS", " "), 0);
    EXPECT_FALSE(guard.Hung) << "the door waited on a FIFO";
  }
  void Check(const DoorFile& file, const KindCase& kind);
  std::vector<DoorFile> Files;
};

fs::file_type KindOnDisk(const std::string& name) {
  return fs::symlink_status(name).type();
}

std::string VictimFiles() {
  std::string names;
  for (const auto& entry : fs::directory_iterator("victim"))
    names += entry.path().filename().string() + " ";
  return names;
}

void DoorFilesTest::Check(const DoorFile& file, const KindCase& kind) {
  SCOPED_TRACE(std::string(file.Name) + " as " + kind.Name);
  ResetDoor();
  Prepare(file, kind.What);
  const fs::file_type before = KindOnDisk(file.Name);
  RunCall(file);
  const std::string name = file.Name;
  const bool isLog = file.Location == 0;
  const std::string log = isLog && kind.Reason != nullptr ? "" : ReadFile("TORVANIX.ERR");
  EXPECT_EQ(KindOnDisk(name), before);
  if (kind.Reason == nullptr) {
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_FALSE(Logged("refused")) << SystemLogText();
    EXPECT_NE(log.find("Dropped Carrier on"), std::string::npos) << log;
    return;
  }
  const std::string code = std::to_string(kind.Code);
  if (isLog) {
    EXPECT_TRUE(Logged("Dropped Carrier on 12-23-2026 at 12:00:0")) << SystemLogText();
    EXPECT_TRUE(Logged("(TORVANIX.ERR not written: error " + code + ")")) << SystemLogText();
  } else {
    const std::string line =
        "Torvanix ERROR " + code + " at line " + std::to_string(file.Location) + " on ";
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
  EXPECT_TRUE(Logged(name + " refused: " + kind.Reason)) << SystemLogText();
  // Nothing through it: the target as it was, nothing made beside it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(name + ".lock")));
  if (kind.What == Kind::DanglingLink) {
    EXPECT_EQ(VictimFiles(), "");
  } else {
    EXPECT_EQ(VictimFiles(), "target ");
    EXPECT_EQ(ReadFile("victim/target"), file.Content);
  }
}

TEST_F(DoorFilesTest, EachFileIsUsedOnlyWhenItIsARegularFileOrALinkTheDoorMayFollow) {
  for (const DoorFile& file : Files) {
    for (const KindCase& kind : Kinds) {
      if (!kind.NeedsRoot) Check(file, kind);
    }
  }
}

// Only root can give a file or a link to another user. A door run as root
// follows only root's links to root's files.
TEST_F(DoorFilesTest, ALinkOrATargetOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files to another user";
  for (const DoorFile& file : Files) {
    for (const KindCase& kind : Kinds) {
      if (kind.NeedsRoot) Check(file, kind);
    }
  }
}

TEST_F(DoorFilesTest, ReadOnlySetUpFilesAreReadAndNeverOpenedForWriting) {
  Prepare(Files[0], Kind::Regular);
  for (const char* name : {"TORVANIX.cfg", "DOOR.SYS"}) ASSERT_EQ(chmod(name, 0444), 0);
  const WriteWatch config("TORVANIX.cfg");
  const WriteWatch dropFile("DOOR.SYS");
  RunCall(Files[0]);
  const std::string log = ReadFile("TORVANIX.ERR");
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find("Dropped Carrier on"), std::string::npos) << log;
  EXPECT_FALSE(config.Written());
  EXPECT_FALSE(dropFile.Written());
}

// The dollars are shown before the player file is stored, as the goodbye
// has always done: a store that then fails is logged in the trap's form,
// also after a carrier loss (when the trap is off), and in the system log
// when TORVANIX.ERR cannot take it either.
TEST_F(DoorFilesTest, AStoreThatFailsAfterTheDollarsWereShownIsLogged) {
  struct Case {
    const char* Name;
    bool CarrierLost;
    bool LogUnwritable;
  };
  const Case cases[] = {
      {"the caller quits", false, false},
      {"the carrier is lost", true, false},
      {"the caller quits, the log unwritable", false, true},
      {"the carrier is lost, the log unwritable", true, true},
  };
  const std::string line = "Torvanix ERROR 75 at line 54 on 12-23-2026 at 12:00:0";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    Prepare(Files[0], Kind::Regular);
    // At the menu the player file is made something no store can write.
    const auto breakFiles = [this, c] {
      fs::remove("TORVANIX.PLY");
      fs::create_directory("TORVANIX.PLY");
      if (c.LogUnwritable) {
        fs::remove("TORVANIX.ERR");
        fs::create_directory("TORVANIX.ERR");
      }
      if (c.CarrierLost) DropCarrier();
    };
    Play({{.Until = MenuPrompt, .Caller = c.CarrierLost ? "" : "Q", .Then = breakFiles}});
    EXPECT_EQ(RunDoor("DOOR.SYS", " "), 0);
    EXPECT_TRUE(ScreenShows("You leave today with $0"));
    EXPECT_TRUE(Logged("TORVANIX.PLY refused: not a regular file")) << SystemLogText();
    if (c.LogUnwritable) {
      EXPECT_TRUE(Logged(line)) << SystemLogText();
      EXPECT_TRUE(Logged("(TORVANIX.ERR not written: error 75)")) << SystemLogText();
    } else {
      const std::string log = ReadFile("TORVANIX.ERR");
      EXPECT_NE(log.find(line), std::string::npos) << log;
    }
  }
}

}  // namespace
}  // namespace torvanix::test
