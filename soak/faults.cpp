// The soak's faults of the host: a disk that fills at each step of the
// goodbye, and set-up and record files that are links, FIFOs, devices or
// read-only. What a door could not write to TORVANIX.ERR it sends to the
// system log, so the soak listens on /dev/log itself where no system logger
// holds it.
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "soak/soak.h"

namespace torvanix::soak {

namespace fs = std::filesystem;

namespace {

// The system log as the soak hears it: a datagram socket bound on /dev/log
// for the soak's run, when the path is free, read all the time by a thread
// of its own (a logger that stops reading would stall every door's syslog).
struct SystemLogCatcher {
  int Fd = -1;
  std::mutex Lock;
  std::string Heard;
  std::atomic<bool> Stop{false};
  std::thread Reader;

  SystemLogCatcher() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (fs::exists("/dev/log") && !IsStale(address)) return;
    unlink("/dev/log");
    Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (Fd >= 0 && bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(Fd);
      Fd = -1;
    }
    if (Fd >= 0) Reader = std::thread([this] { Listen(); });
  }
  ~SystemLogCatcher() {
    if (Fd < 0) return;
    Stop = true;
    Reader.join();
    close(Fd);
    unlink("/dev/log");
  }
  // A socket left by a soak that was killed: nobody answers on it.
  static bool IsStale(const sockaddr_un& address) {
    const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool refused =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno == ECONNREFUSED;
    close(probe);
    return refused;
  }
  void Listen() {
    char message[2048];
    while (!Stop) {
      pollfd p{Fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = recv(Fd, message, sizeof message, 0);
      if (n <= 0) continue;
      const std::lock_guard<std::mutex> hold(Lock);
      Heard.append(message, static_cast<size_t>(n)) += '\n';
    }
  }
  // Every message that came since the last call.
  std::string Take() {
    const std::lock_guard<std::mutex> hold(Lock);
    return std::exchange(Heard, {});
  }
};

// A call to the Dollar machine that spins a while and hangs up, so that the
// goodbye stores the caller, ranks the players and writes the bulletins.
CallPlan GoodbyeCall(const fs::path& directory, const std::string& name) {
  WriteAll(directory / "DOOR.SYS", DoorSys(name, 1));
  return {.Directory = directory.string(),
          .Name = name,
          .DropFile = "DOOR.SYS",
          .EndAfter = 9,
          .AnswerDelay = 0.2};
}

const char* const BulletinSettings =
    "BBSNAME=Soak Board\r\nDOORTIME=30\r\nHOWHARD=EASY\r\nANSIBULL=SLOTS.ANS\r\n"
    "MONOBULL=SLOTS.ASC\r\nRIPBULL=SLOTS.RIP\r\n";

std::string Today() {
  char date[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%m-%d-%Y", std::localtime(&now));
  return date;
}

std::string PlayerRecordBytes(const std::string& name, int32_t score) {
  std::string bytes =
      name + std::string(30 - name.size(), ' ') + Today() + std::string(PlayerBytes - 40, '\0');
  for (int i = 0; i < 4; ++i) bytes[40 + i] = static_cast<char>((score >> (8 * i)) & 0xFF);
  return bytes;
}

// Files from a roomy disk that the full disk starts from: the jackpots and
// bulletins of a call, then a ranked player file of 78 records and a log that
// each end just short of a page, so that the caller's record, the ranking's
// rebuild, the longer bulletins and the log line each need pages of their own.
void SeedDirectory(const fs::path& directory) {
  WriteAll(directory / "TORVANIX.cfg", BulletinSettings);
  PlayCalls({GoodbyeCall(directory, "Seed")}, 1, [](const CallOutcome&) {});
  std::string players = PlayerRecordBytes("Seed Best", 90) + PlayerRecordBytes("Seed Top", 80);
  for (int i = 76; i >= 1; --i) players += PlayerRecordBytes("Seed " + std::to_string(i), i);
  WriteAll(directory / "TORVANIX.PLY", players);
  std::string log;
  while (log.size() + 12 < 4090) log += "Seed line.\r\n";
  WriteAll(directory / "TORVANIX.ERR", log);
}

// Leaves `pages` pages of the file system free by growing a filler file.
void FillLeaving(const fs::path& directory, long pages) {
  const long page = sysconf(_SC_PAGESIZE);
  const int fd = open((directory / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string block(static_cast<size_t>(page), 'x');
  while (write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
  }
  close(fd);
  for (long i = 0; i < pages; ++i) {
    const auto size = fs::file_size(directory / "filler");
    if (size < static_cast<uintmax_t>(page)) break;
    fs::resize_file(directory / "filler", size - static_cast<uintmax_t>(page));
  }
}

bool IsNewPlayerFile(const fs::path& directory, const std::string& name) {
  bool whole = true;
  const auto players = ReadPlayers(directory, whole);
  int found = 0;
  for (const PlayerEntry& player : players) found += player.Name == name;
  return whole && found == 1;
}

}  // namespace

void SoakDiskFull(Report& report, const Options& options) {
  if (geteuid() != 0) {
    report.Figure("disk full", "goodbyes on a full disk", "skipped (needs root to mount)", "",
                  true);
    return;
  }
  SystemLogCatcher log;
  const fs::path seed = NewDoorDirectory(options.Scratch);
  SeedDirectory(seed);
  const fs::path mountPoint = NewDoorDirectory(options.Scratch);
  int runs = 0, failed = 0, unlogged = 0, torn = 0;
  // From no page free up to a roomy disk, each step of the goodbye fails in turn.
  for (long pages = 0; pages <= 12; ++pages) {
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0) {
      report.Fault("disk full", std::string("cannot mount a tmpfs: ") + std::strerror(errno));
      return;
    }
    fs::copy(seed, mountPoint, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const std::string oldPlayers = ReadAll(mountPoint / "TORVANIX.PLY");
    const std::string oldLog = ReadAll(mountPoint / "TORVANIX.ERR");
    FillLeaving(mountPoint, pages);
    log.Take();
    const CallPlan plan = GoodbyeCall(mountPoint, "Soak Disk");
    bool clean = true;
    PlayCalls({plan}, 1, [&](const CallOutcome& call) { clean = ExitFault(call).empty(); });
    ++runs;
    const std::string players = ReadAll(mountPoint / "TORVANIX.PLY");
    const bool isNew = IsNewPlayerFile(mountPoint, "Soak Disk");
    const bool isOld = players == oldPlayers;
    const std::string newLog = ReadAll(mountPoint / "TORVANIX.ERR").substr(oldLog.size());
    const bool logged = CountLines(newLog, "ERROR") > 0 || CountLines(log.Take(), "ERROR") > 0;
    const bool carrierLine = CountLines(newLog, "Dropped Carrier") == 1;
    const bool bulletins = ReadAll(mountPoint / "SLOTS.ASC").find("Soak Disk") != std::string::npos;
    if (std::getenv("SOAK_VERBOSE") != nullptr)
      std::fprintf(
          stderr,
          "disk full: %ld pages: new %d old %d carrier line %d bulletin %d logged %d, %zu bytes "
          "of players\n",
          pages, isNew, isOld, carrierLine, bulletins, logged, players.size());
    if (!isNew && !isOld) {
      ++torn;
      report.Fault("disk full", std::to_string(pages) + " pages free: the player file torn");
    }
    // Anything the goodbye could not finish must have been said somewhere.
    const bool stopped = !isNew || !carrierLine || !bulletins;
    failed += stopped || logged;
    if (stopped) {
      if (!logged) {
        ++unlogged;
        report.Fault("disk full", std::to_string(pages) + " pages free: a silent failure");
      }
    }
    if (!clean) report.Fault("disk full", std::to_string(pages) + " pages free: unclean exit");
    umount(mountPoint.c_str());
  }
  report.Figure("disk full", "goodbyes on a disk with 0 to 12 pages free", std::to_string(runs), "",
                true);
  report.Figure("disk full", "goodbyes the full disk stopped", std::to_string(failed), "", true);
  report.Figure("disk full", "player files neither old nor new", std::to_string(torn), "0",
                torn == 0);
  report.Figure("disk full", "failures not logged", std::to_string(unlogged), "0", unlogged == 0);
  fs::remove_all(seed);
  fs::remove_all(mountPoint);
}

namespace {

// A file kind the door must refuse (or, read-only, take as it is).
struct FileCase {
  const char* What;
  const char* File;  // in the door directory
  enum { LinkToOthers, LinkOwnedByOthers, Fifo, Device, Directory, ReadOnly } Kind;
  bool Refused;
  bool AtStart;  // refused before the call plays, not at the goodbye's write
};

constexpr uid_t OtherUser = 65534;

constexpr FileCase FileCases[] = {
    // clang-format off
    {"player file a link to another user's file", "TORVANIX.PLY", FileCase::LinkToOthers,      true,  true},
    {"jackpot file a link owned by another user", "TORVANIX.DAT", FileCase::LinkOwnedByOthers, true,  true},
    {"log a link to another user's file",         "TORVANIX.ERR", FileCase::LinkToOthers,      true,  false},
    {"bulletin a link to another user's file",    "SLOTS.ANS",    FileCase::LinkToOthers,      true,  false},
    {"TORVANIX.cfg a FIFO",                       "TORVANIX.cfg", FileCase::Fifo,              true,  true},
    {"drop file a FIFO",                          "DOOR.SYS",     FileCase::Fifo,              true,  true},
    {"player file a device",                      "TORVANIX.PLY", FileCase::Device,            true,  true},
    {"player file a directory",                   "TORVANIX.PLY", FileCase::Directory,         true,  true},
    {"TORVANIX.cfg read-only",                    "TORVANIX.cfg", FileCase::ReadOnly,          false, false},
    {"drop file read-only",                       "DOOR.SYS",     FileCase::ReadOnly,          false, false},
    // clang-format on
};

// Puts the case's file in place; the victim is what a link points at.
bool PlantFile(const FileCase& c, const fs::path& directory, const fs::path& victim) {
  const fs::path file = directory / c.File;
  const std::string keep = ReadAll(file);
  fs::remove(file);
  switch (c.Kind) {
    case FileCase::LinkToOthers:
      return symlink(victim.c_str(), file.c_str()) == 0 &&
             chown(victim.c_str(), OtherUser, OtherUser) == 0;
    case FileCase::LinkOwnedByOthers:
      return symlink(victim.c_str(), file.c_str()) == 0 &&
             lchown(file.c_str(), OtherUser, OtherUser) == 0;
    case FileCase::Fifo:
      return mkfifo(file.c_str(), 0644) == 0;
    case FileCase::Device:
      return symlink("/dev/null", file.c_str()) == 0;
    case FileCase::Directory:
      return mkdir(file.c_str(), 0755) == 0;
    case FileCase::ReadOnly:
      // A file bound read-only onto itself: not even root may write it.
      WriteAll(file, keep);
      return mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
             mount(nullptr, file.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  return false;
}

}  // namespace

void SoakFileKinds(Report& report, const Options& options) {
  if (geteuid() != 0) {
    report.Figure("files", "links, FIFOs, devices, read-only files", "skipped (needs root)", "",
                  true);
    return;
  }
  SystemLogCatcher log;
  int kept = 0;
  for (const FileCase& c : FileCases) {
    const fs::path directory = NewDoorDirectory(options.Scratch);
    WriteAll(directory / "TORVANIX.cfg", BulletinSettings);
    const fs::path victim = NewDoorDirectory(options.Scratch) / "victim";
    const std::string victimText = "the sysop's own file\n";
    WriteAll(victim, victimText);
    const CallPlan plan = GoodbyeCall(directory, "Soak Files");
    if (!PlantFile(c, directory, victim)) {
      report.Fault("files", std::string(c.What) + ": cannot be set up: " + std::strerror(errno));
      continue;
    }
    log.Take();
    CallOutcome outcome;
    PlayCalls({plan}, 1, [&](const CallOutcome& call) { outcome = call; });
    std::vector<std::string> faults;
    if (!ExitFault(outcome).empty()) faults.push_back(ExitFault(outcome));
    if (ReadAll(victim) != victimText) faults.push_back("the link's target was written");
    if (fs::exists(victim.string() + ".lock")) faults.push_back("a lock file beside the target");
    const std::string said = ReadAll(directory / "TORVANIX.ERR") + log.Take();
    const bool word = CountLines(said, "ERROR") + CountLines(said, "refused") > 0;
    if (c.Refused && !word) faults.push_back("refused without a word");
    if (c.AtStart && outcome.Ended) faults.push_back("played on instead of refusing");
    if (!c.Refused && outcome.MenusShown == 0) faults.push_back("never reached the menu");
    for (const std::string& fault : faults)
      report.Fault("files", std::string(c.What) + ": " + fault);
    kept += faults.empty();
    if (c.Kind == FileCase::ReadOnly) umount((directory / c.File).c_str());
    fs::remove_all(directory);
    fs::remove_all(victim.parent_path());
  }
  report.Figure("files", "file kinds handled as they must be", std::to_string(kept),
                std::to_string(std::size(FileCases)),
                kept == static_cast<int>(std::size(FileCases)));
}

}  // namespace torvanix::soak
