// The set-ups of docs/SYSOP.md, each run as its board runs the door: the drop
// file written where, how and with what that board writes it (its name's
// case, LF or CR LF ends, the fields it fills), the caller's line handed over
// as it hands it (standard I/O on a pseudo-terminal that is the door's
// controlling terminal, a TCP socket inherited as the DOOR32.SYS handle with
// telnet still on it, a serial device named by COM1DEV), the door's own
// directory holding the samples from data/. The caller's screen is read
// through libvterm; after the call the files the door leaves are checked.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/caller_terminal.h"
#include "tests/e2e/door_calls.h"
#include "tests/e2e/pty_terminal.h"

namespace torvanix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr auto Patience = 20s;  // anything slower is a hung door
constexpr auto Still = 400ms;   // a screen unchanged this long is waiting
const std::string DetachKey = "\x1d";

std::string Joined(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// ---- The drop files, as each board's own code writes them ----

// Synchronet's 52-line DOOR.SYS: "COM1:" for every remote node (its nodes
// all say COM1), the node on line 4, its default 38400 as both rates, the
// caller's alias on line 10, the minutes on line 19; a native program gets
// LF ends.
std::vector<std::string> SynchronetDoorSys(const std::string& node, const std::string& name) {
  return {"COM1:",
          "38400",
          "8",
          node,
          "38400",
          "Y",
          "Y",
          "Y",
          "Y",
          name,
          "Springfield",
          "555-0100",
          "555-0100",
          "SECRET",
          "50",
          "12",
          "01/15/26",
          "3600",
          "60",
          "GR",
          "24",
          "N",
          "",
          "0",
          "00/00/00",
          "7",
          "Z",
          "0",
          "0",
          "0",
          "100",
          "01/01/80",
          "/sbbs/node" + node + "/",
          "/sbbs/data/",
          "Sysop",
          name,
          "00:00",
          "Y",
          "N",
          "Y",
          "7",
          "0",
          "01/15/26",
          "10:00",
          "09:00",
          "999",
          "0",
          "0",
          "0",
          "",
          "0",
          "0"};
}

// Synchronet's DOOR32.SYS for the Socket I/O method: type 2 and the
// caller's socket, the board's version notice on line 4, the real name on
// line 6 and the alias on line 7.
std::vector<std::string> SynchronetDoor32Sys(int handle, const std::string& name) {
  return {"2",     std::to_string(handle),
          "38400", "Synchronet BBS for Linux  Version 3.20a",
          "7",     name,
          name,    "50",
          "60",    "1",
          "1"};
}

std::vector<std::string> MysticDoor32Sys(int handle, const std::string& name,
                                         const std::string& minutes) {
  return {"2",     std::to_string(handle),
          "38400", "Mystic BBS v1.12 A49",
          "3",     name,
          name,    "20",
          minutes, "1",
          "2"};
}

// ENiGMA½'s DOOR.SYS, CR LF ends: its fixed rates, 256 minutes, GR.
std::vector<std::string> EnigmaDoorSys(const std::string& node, const std::string& name) {
  return {"COM1:",
          "57600",
          "8",
          node,
          "57600",
          "Y",
          "Y",
          "Y",
          "Y",
          name,
          "Anywhere",
          "123-456-7890",
          "123-456-7890",
          "NOPE",
          "30",
          "4",
          "01/15/26",
          "15360",
          "256",
          "GR",
          "24",
          "N",
          "1,2,3,4,5,6,7",
          "1",
          "01/01/99",
          "5",
          "Z",
          "0",
          "0",
          "0",
          "999999",
          "01/01/80",
          "X:\\MAIN\\",
          "X:\\GEN\\",
          "sysop",
          name,
          "00:05",
          "Y",
          "Y",
          "Y",
          "7",
          "256",
          "07/07/90",
          "10:00",
          "10:00",
          "9999",
          "0",
          "0",
          "0",
          "None",
          "0",
          "0"};
}

// ENiGMA½'s door32.sys: always type 2 with -1 for the handle, since it
// hands a door no socket.
std::vector<std::string> EnigmaDoor32Sys(const std::string& node, const std::string& name) {
  return {"2", "-1", "115200", "ENiGMA Test Board", "5", name, name, "30", "546", "1", node};
}

// Magicka's door.sys (its own door32.sys and dorinfo1.def beside it).
std::vector<std::string> MagickaDoorSys(const std::string& node, const std::string& name) {
  return {"COM1:",
          "38400",
          "8",
          node,
          "38400",
          "Y",
          "N",
          "Y",
          "Y",
          name,
          "Somewhere",
          "00-0000-0000",
          "00-0000-0000",
          "SECRET",
          "20",
          "3",
          "01-01-1971",
          "3600",
          "60",
          "GR",
          "25",
          "N",
          "",
          "",
          "",
          "9",
          "",
          "0",
          "0",
          "0",
          "99999",
          "01-01-1971",
          "",
          "",
          "Sysop",
          "ann",
          "none",
          "Y",
          "N",
          "Y",
          "7",
          "0",
          "01-01-1971",
          "00:00",
          "00:00",
          "32768",
          "0",
          "0",
          "0",
          "None.",
          "0",
          "0"};
}

// A modem caller at 33600 on a port locked at 115200.
std::vector<std::string> ModemDoorSys(const std::string& name) {
  std::vector<std::string> lines = SynchronetDoorSys("1", name);
  lines[1] = "33600";
  lines[4] = "115200";
  return lines;
}

// ---- The caller's side ----

// Telnet taken out of what the door sends: commands and sub-negotiations
// dropped, a doubled 255 made one, as a telnet client shows it.
class TelnetFilter {
 public:
  std::string Take(const char* bytes, size_t length) {
    std::string data;
    for (size_t i = 0; i < length; ++i) Step(static_cast<uint8_t>(bytes[i]), data);
    return data;
  }

 private:
  enum class State { Data, Command, Option, Sub, SubCommand };
  void Step(uint8_t byte, std::string& data) {
    switch (state_) {
      case State::Data:
        if (byte == 255) {
          state_ = State::Command;
        } else {
          data += static_cast<char>(byte);
        }
        return;
      case State::Command:
        if (byte == 255) data += static_cast<char>(byte);
        state_ = byte == 250 ? State::Sub : byte >= 251 ? State::Option : State::Data;
        if (byte == 255) state_ = State::Data;
        return;
      case State::Option:
        state_ = State::Data;
        return;
      case State::Sub:
        if (byte == 255) state_ = State::SubCommand;
        return;
      case State::SubCommand:
        state_ = byte == 240 ? State::Data : State::Sub;
        return;
    }
  }
  State state_ = State::Data;
};

// What a test sees of the caller, whatever line the board gave them.
struct CallerView {
  std::function<void()> Pump;
  std::function<bool(const std::string&)> Shows;
  std::function<void(const std::string&)> Send;
  std::function<std::string()> Dump;
  std::string Enter = "\r";  // CR NUL on a telnet line, as the protocol sends it
};

// A caller on a descriptor of their own (a socket, a serial line), rendered
// with libvterm as their terminal shows it.
struct RemoteCaller {
  CallerTerminal Screen;
  TelnetFilter Telnet;
  bool SpeaksTelnet = false;

  void Pump() {
    if (Screen.Fd < 0 || Screen.Closed) return;
    char chunk[8192];
    for (;;) {
      const ssize_t n = read(Screen.Fd, chunk, sizeof chunk);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        Screen.Closed = true;
        return;
      }
      if (n < 0) return;
      const std::string data =
          SpeaksTelnet ? Telnet.Take(chunk, static_cast<size_t>(n)) : std::string(chunk, n);
      Screen.Feed(data.data(), data.size());
    }
  }
  std::string Dump() const {
    std::string dump;
    for (int row = 1; row <= CallerRows; ++row) dump += Screen.Row(row) + "\n";
    return dump;
  }
};

// ---- The fixture: a board's directories and one or more doors ----

struct Door {
  PtyTerminal Terminal;  // the caller's on standard I/O boards, else the sysop's
};

class BoardRecipes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mixed case on purpose: the door upper-cases the path it is given and
    // must find the board's files all the same.
    char pattern[] = "/tmp/TorvanixBoard-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Root = pattern;
    DoorDir = Root / "doors" / "Torvanix";
    fs::create_directories(DoorDir);
    fs::copy_file(fs::path(TORVANIX_DATA_DIR) / "TORVANIX.INS", DoorDir / "TORVANIX.INS");
    Settings(Setting{});
  }
  void TearDown() override {
    Doors.clear();
    PtyStop(Watcher);
    for (int fd : Open) close(fd);
    std::error_code ignored;
    fs::remove_all(Root, ignored);
  }

  struct Setting {
    std::string Extra;  // lines after the sample's own
  };
  // The sample TORVANIX.cfg from data/, with the recipe's lines after it.
  void Settings(const Setting& setting) {
    std::string sample = ReadAll(fs::path(TORVANIX_DATA_DIR) / "TORVANIX.cfg");
    std::ofstream(DoorDir / "TORVANIX.cfg", std::ios::binary) << sample << setting.Extra;
  }
  fs::path WriteDropFile(const fs::path& relative, const std::vector<std::string>& lines,
                         const std::string& end) {
    const fs::path path = Root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << Joined(lines, end);
    return path;
  }

  // Starts the door in the door directory as `torvanix <arguments>`, its
  // terminal a pseudo-terminal; lineFd, when given, becomes its standard
  // input and output.
  Door& StartDoor(const std::string& arguments, int lineFd = -1) {
    return StartCommand(
        "cd " + Quoted(DoorDir) + " && exec " + Quoted(TORVANIX_BINARY) + " " + arguments, lineFd);
  }
  // A shell command line, as a board's script door runs.
  Door& StartCommand(const std::string& command, int lineFd = -1) {
    Door& door = *Doors.emplace_back(std::make_unique<Door>());
    PtyOptions options;
    options.Binary = "/bin/sh";
    options.Arguments = {"-c", command};
    options.LineFd = lineFd;
    std::string error;
    EXPECT_TRUE(PtyStart(door.Terminal, options, error)) << error;
    return door;
  }

  // The caller on the door's own terminal: a board that runs the door on
  // standard I/O on a pseudo-terminal (and speaks telnet to the caller
  // itself).
  CallerView OnTerminal(Door& door) {
    PtyTerminal* term = &door.Terminal;
    return {[this] { PumpDoors(); },
            [term](const std::string& text) { return PtyScreenShows(*term, text); },
            [term](const std::string& keys) { EXPECT_TRUE(PtyType(*term, keys)); },
            [term] { return PtyScreenDump(*term); }};
  }
  CallerView OnLine(RemoteCaller& caller) {
    RemoteCaller* c = &caller;
    CallerView view{[this, c] {
                      c->Pump();
                      PumpDoors();
                    },
                    [c](const std::string& text) { return c->Screen.Shows(text); },
                    [c](const std::string& keys) { c->Screen.Send(keys); },
                    [c] { return c->Dump(); }};
    if (caller.SpeaksTelnet) view.Enter = std::string("\r\0", 2);
    return view;
  }

  // A telnet caller connected over TCP; the door's end, returned, is left
  // open across exec for the door to inherit, as a board hands it over.
  int ConnectTelnetCaller(RemoteCaller& caller) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    caller.Screen.Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(caller.Screen.Fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int door = accept(listener, nullptr, nullptr);  // inherited: no close-on-exec
    close(listener);
    fcntl(caller.Screen.Fd, F_SETFL, fcntl(caller.Screen.Fd, F_GETFL) | O_NONBLOCK);
    caller.SpeaksTelnet = true;
    Open.push_back(door);
    return door;
  }
  // The door's side of a descriptor stays with the door alone once it runs.
  void HandOver(int fd) {
    for (size_t i = 0; i < Open.size(); ++i) {
      if (Open[i] == fd) Open.erase(Open.begin() + static_cast<long>(i));
    }
    close(fd);
  }

  void PumpDoors() {
    for (auto& door : Doors) PtyPumpFor(door->Terminal, 2ms);
    if (Watcher.Pid > 0) PtyPumpFor(Watcher, 2ms);
  }
  bool Until(CallerView& caller, const std::function<bool()>& done) {
    const auto end = SteadyClock::now() + Patience;
    while (!done()) {
      if (SteadyClock::now() >= end) return false;
      caller.Pump();
    }
    return true;
  }
  bool Sees(CallerView& caller, const std::string& text) {
    return Until(caller, [&] { return caller.Shows(text); });
  }
  void WaitStill(CallerView& caller) {
    std::string last;
    auto stillSince = SteadyClock::now();
    Until(caller, [&] {
      const std::string now = caller.Dump();
      if (now != last) {
        last = now;
        stillSince = SteadyClock::now();
      }
      return SteadyClock::now() - stillSince >= Still;
    });
  }
  // The title holds until a key; a space is sent only once the screen
  // stands still, so none is left over for the menu.
  void ToTheMenu(CallerView& caller) {
    const auto end = SteadyClock::now() + 30s;
    while (!caller.Shows("Choice -=>") && SteadyClock::now() < end) {
      WaitStill(caller);
      if (!caller.Shows("Choice -=>")) caller.Send(" ");
    }
    ASSERT_TRUE(caller.Shows("Choice -=>")) << caller.Dump();
  }
  // Sits down at the Dollar machine, plays one spin of five coins, leaves.
  void PlayASpinAndLeave(CallerView& caller, const std::string& machine = "1") {
    ASSERT_NO_FATAL_FAILURE(ToTheMenu(caller));
    caller.Send("B");
    ASSERT_TRUE(Sees(caller, "Select Machine To Use")) << caller.Dump();
    caller.Send(machine);
    ASSERT_TRUE(Sees(caller, "Of Coins To Insert")) << caller.Dump();
    caller.Send("5");
    WaitStill(caller);
    caller.Send("Q");
    ASSERT_TRUE(Sees(caller, "play again")) << caller.Dump();
    caller.Send("n" + caller.Enter);
  }
  // Ann Lee on Synchronet's node 1 and Bob Ray on node 2, both started.
  std::pair<Door*, Door*> StartAnnAndBob() {
    const fs::path first =
        WriteDropFile("sbbs/node1/door.sys", SynchronetDoorSys("1", "Ann Lee"), "\n");
    const fs::path second =
        WriteDropFile("sbbs/node2/door.sys", SynchronetDoorSys("2", "Bob Ray"), "\n");
    Door* ann = &StartDoor(Quoted(first));
    return {ann, &StartDoor(Quoted(second))};
  }
  void ExpectEndsWithCodeZero(CallerView& caller, Door& door) {
    EXPECT_TRUE(Until(caller, [&] { return door.Terminal.Exited; }))
        << caller.Dump() << PtyScreenDump(door.Terminal);
    EXPECT_EQ(PtyExitCode(door.Terminal), 0);
  }
  std::string DoorFile(const std::string& name) const { return ReadAll(DoorDir / name); }
  // Lines of TORVANIX.ERR; none when the door logged nothing.
  std::vector<std::string> ErrorLines() const { return LinesOf(DoorFile("TORVANIX.ERR")); }
  // What every finished call leaves: the caller among the players, nothing
  // in TORVANIX.ERR.
  void ExpectCallerSaved(const std::string& name) const {
    EXPECT_NE(DoorFile("TORVANIX.PLY").find(name), std::string::npos)
        << "TORVANIX.PLY lacks " << name;
    const std::vector<std::string> errors = ErrorLines();
    EXPECT_TRUE(errors.empty()) << "TORVANIX.ERR: " << errors.front();
  }
  // Nothing for the door to read: its standard I/O when the caller is
  // elsewhere.
  int NoLine() {
    const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    Open.push_back(fd);
    return fd;
  }

  fs::path Root;
  fs::path DoorDir;
  std::vector<std::unique_ptr<Door>> Doors;
  std::vector<int> Open;
  PtyTerminal Watcher;
};

// ---- Standard I/O on the board's pseudo-terminal ----

// Boards that run the door on a pseudo-terminal as its standard input and
// output (and its controlling terminal), telnet kept on the board's side.
struct StdioBoard {
  const char* Name;   // the test's name
  fs::path DropFile;  // under the board's root, in the case the board writes it
  std::vector<std::string> (*Lines)(const std::string& node, const std::string& name);
  const char* End;
  // How the board starts it: empty for the door named directly with the
  // drop file's path, else a script the board runs with its arguments.
  const char* Script;
  const char* ScriptArguments;
};

const StdioBoard StdioBoards[] = {
    // Native executable, I/O method Standard, DOOR.SYS with a lower-case name.
    {"SynchronetDoorSys", "sbbs/node1/door.sys", SynchronetDoorSys, "\n", "", ""},
    // abracadabra with io: stdio and dropFileType: DOOR, cwd the door's directory.
    {"EnigmaDoorSys", "enigma-bbs/drop/node1/DOOR.SYS", EnigmaDoorSys, "\r\n", "", ""},
    // doors.ini Stdio = true: Command gets the node and the socket.
    {"MagickaDoorSys", "MagickaBBS/node1/door.sys", MagickaDoorSys, "\r\n",
     "#!/bin/sh\nNODE=$1\nSOCKET=$2\ncd {door} || exit 1\nexec {torvanix} "
     "{root}/MagickaBBS/node${NODE}/door.sys\n",
     "1 7"},
    // RUNDOOR: the script gets the node number.
    {"TalismanDoorSys", "talisman/temp/1/door.sys", MagickaDoorSys, "\n",
     "#!/bin/sh\ncd {door} || exit 1\nexec {torvanix} {root}/talisman/temp/$1/door.sys\n", "1"},
};

std::string Filled(std::string text, const std::string& key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

// A board's case shows by its name in the test's listing.
void PrintTo(const StdioBoard& board, std::ostream* out) {
  *out << board.Name;
}

class StandardIoBoard : public BoardRecipes, public ::testing::WithParamInterface<StdioBoard> {};

TEST_P(StandardIoBoard, PlaysACall) {
  const StdioBoard& board = GetParam();
  const fs::path drop = WriteDropFile(board.DropFile, board.Lines("1", "Ann Lee"), board.End);
  std::string script = board.Script;
  Door* door = nullptr;
  if (script.empty()) {
    door = &StartDoor(Quoted(drop));
  } else {
    script = Filled(
        Filled(Filled(script, "{door}", Quoted(DoorDir)), "{torvanix}", Quoted(TORVANIX_BINARY)),
        "{root}", Root.string());
    std::ofstream(Root / "rundoor.sh", std::ios::binary) << script;
    door =
        &StartCommand("exec /bin/sh " + Quoted(Root / "rundoor.sh") + " " + board.ScriptArguments);
  }
  CallerView caller = OnTerminal(*door);
  ASSERT_NO_FATAL_FAILURE(PlayASpinAndLeave(caller));
  ExpectEndsWithCodeZero(caller, *door);
  ExpectCallerSaved("Ann Lee");
  for (const char* bulletin : {"TORVMONO.BBS", "TORVANSI.BBS", "TORVRIP.BBS"}) {
    EXPECT_TRUE(fs::exists(DoorDir / bulletin)) << bulletin;
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, StandardIoBoard, ::testing::ValuesIn(StdioBoards),
                         [](const ::testing::TestParamInfo<StdioBoard>& board) {
                           return std::string(board.param.Name);
                         });

// ---- DOOR32.SYS with the caller's socket ----

// Synchronet with the Socket I/O method: door32.sys in lower case, LF ends,
// the socket inherited at the handle it names, telnet still on it.
TEST_F(BoardRecipes, SynchronetDoor32OnTheSocket) {
  RemoteCaller remote;
  const int handle = ConnectTelnetCaller(remote);
  const fs::path drop =
      WriteDropFile("sbbs/node1/door32.sys", SynchronetDoor32Sys(handle, "Ann Lee"), "\n");
  Door& door = StartDoor(Quoted(drop), NoLine());
  HandOver(handle);
  CallerView caller = OnLine(remote);
  ASSERT_NO_FATAL_FAILURE(PlayASpinAndLeave(caller));
  ExpectEndsWithCodeZero(caller, door);
  ExpectCallerSaved("Ann Lee");
}

// Mystic's DOOR32 door: door32.sys with CR LF ends, the socket inherited,
// and CONSOLE=YES drawing the sysop console on the door's own terminal.
TEST_F(BoardRecipes, MysticDoor32WithTheSysopConsole) {
  Settings({"CONSOLE = YES\r\n"});
  RemoteCaller remote;
  const int handle = ConnectTelnetCaller(remote);
  const fs::path drop =
      WriteDropFile("mystic/temp2/door32.sys", MysticDoor32Sys(handle, "Bob Ray", "60"), "\r\n");
  Door& door = StartDoor(Quoted(drop), NoLine());
  HandOver(handle);
  CallerView caller = OnLine(remote);
  ASSERT_NO_FATAL_FAILURE(ToTheMenu(caller));
  EXPECT_TRUE(Until(caller, [&] { return PtyScreenShows(door.Terminal, "Choice -=>"); }))
      << PtyScreenDump(door.Terminal);
  EXPECT_TRUE(PtyScreenShows(door.Terminal, "DOOR32.SYS BBS")) << PtyScreenDump(door.Terminal);
  EXPECT_TRUE(PtyScreenShows(door.Terminal, "Bob Ray")) << PtyScreenDump(door.Terminal);
  caller.Send("Q");
  ExpectEndsWithCodeZero(caller, door);
  ExpectCallerSaved("Bob Ray");
}

// ENiGMA½ writes door32.sys with type 2 and handle -1 whatever its io
// setting, and with `io: stdio` runs the door on a pseudo-terminal: a
// handle that is no open descriptor leaves the caller on standard I/O.
TEST_F(BoardRecipes, EnigmaDoor32OnStandardIo) {
  const fs::path drop =
      WriteDropFile("enigma-bbs/drop/node1/door32.sys", EnigmaDoor32Sys("1", "Ann Lee"), "\r\n");
  Door& door = StartDoor(Quoted(drop));
  CallerView caller = OnTerminal(door);
  ASSERT_NO_FATAL_FAILURE(PlayASpinAndLeave(caller));
  ExpectEndsWithCodeZero(caller, door);
  ExpectCallerSaved("Ann Lee");
}

// ---- A serial line with a modem ----

// The board answers the modem and names COM1 in DOOR.SYS; COM1DEV tells the
// door the device. A pseudo-terminal's slave stands in for /dev/ttyUSB0.
TEST_F(BoardRecipes, SerialLineWithAModem) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string device = ptsname(master);
  Settings({"COM1DEV = " + device + "\r\n"});
  RemoteCaller remote;
  remote.Screen.Fd = master;
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  const fs::path drop = WriteDropFile("bbs/node1/DOOR.SYS", ModemDoorSys("Ann Lee"), "\r\n");
  Door& door = StartDoor(Quoted(drop), NoLine());
  CallerView caller = OnLine(remote);
  ASSERT_NO_FATAL_FAILURE(PlayASpinAndLeave(caller));
  ExpectEndsWithCodeZero(caller, door);
  ExpectCallerSaved("Ann Lee");
}

// ---- Several nodes, one door directory ----

TEST_F(BoardRecipes, TwoNodesShareOneDoorDirectory) {
  auto [annDoor, bobDoor] = StartAnnAndBob();
  Door& ann = *annDoor;
  Door& bob = *bobDoor;
  CallerView annCaller = OnTerminal(ann);
  CallerView bobCaller = OnTerminal(bob);
  ASSERT_NO_FATAL_FAILURE(ToTheMenu(annCaller));
  ASSERT_NO_FATAL_FAILURE(ToTheMenu(bobCaller));
  ASSERT_NO_FATAL_FAILURE(PlayASpinAndLeave(annCaller));
  ASSERT_NO_FATAL_FAILURE(PlayASpinAndLeave(bobCaller, "2"));
  ExpectEndsWithCodeZero(annCaller, ann);
  ExpectEndsWithCodeZero(bobCaller, bob);
  const std::string players = DoorFile("TORVANIX.PLY");
  EXPECT_NE(players.find("Ann Lee"), std::string::npos);
  EXPECT_NE(players.find("Bob Ray"), std::string::npos);
  EXPECT_TRUE(ErrorLines().empty());
}

// Two callers on the Dollar machine at once, each opening it at the same
// jackpot: whoever leaves last, the jackpot keeps the coins of both (less
// what a jackpot win took).
TEST_F(BoardRecipes, TwoNodesOnOneMachineKeepEveryCoinInTheJackpot) {
  auto [annDoor, bobDoor] = StartAnnAndBob();
  Door& ann = *annDoor;
  Door& bob = *bobDoor;
  CallerView annCaller = OnTerminal(ann);
  CallerView bobCaller = OnTerminal(bob);
  for (CallerView* caller : {&annCaller, &bobCaller}) {
    ASSERT_NO_FATAL_FAILURE(ToTheMenu(*caller));
    caller->Send("B");
    ASSERT_TRUE(Sees(*caller, "Select Machine To Use")) << caller->Dump();
    caller->Send("1");
    ASSERT_TRUE(Sees(*caller, "Of Coins To Insert")) << caller->Dump();
  }
  for (CallerView* caller : {&annCaller, &bobCaller}) {
    caller->Send("5");
    WaitStill(*caller);
  }
  for (CallerView* caller : {&annCaller, &bobCaller}) {
    caller->Send("Q");
    ASSERT_TRUE(Sees(*caller, "play again")) << caller->Dump();
    caller->Send("n" + caller->Enter);
  }
  ExpectEndsWithCodeZero(annCaller, ann);
  ExpectEndsWithCodeZero(bobCaller, bob);
  const std::string dollar = DoorFile("TORVANIX.DAT").substr(0, 48);
  int32_t jackpot = 0;
  for (int i = 3; i >= 0; --i) jackpot = jackpot * 256 + static_cast<uint8_t>(dollar[i]);
  const bool won = dollar.compare(4, 6, "No One") != 0;
  if (won) {
    EXPECT_LT(jackpot, 10) << "a jackpot win takes what was in it";
  } else {
    EXPECT_EQ(jackpot, 10) << "the fresh jackpot holds both callers' five coins";
  }
  EXPECT_TRUE(ErrorLines().empty());
}

// ---- The bulletins, where the board shows them ----

// Synchronet picks a menu file by the caller's terminal: .rip, .ans, else
// .asc, all of one base name in text/menu. The paths keep their case.
TEST_F(BoardRecipes, BulletinsWrittenAsSynchronetMenuFiles) {
  const fs::path menus = Root / "sbbs" / "text" / "menu";
  fs::create_directories(menus);
  Settings({"MONOBULL = " + (menus / "Torvanix.asc").string() +
            "\r\nANSIBULL = " + (menus / "Torvanix.ans").string() +
            "\r\nRIPBULL = " + (menus / "Torvanix.rip").string() + "\r\n"});
  const fs::path drop =
      WriteDropFile("sbbs/node1/door.sys", SynchronetDoorSys("1", "Ann Lee"), "\n");
  Door& door = StartDoor(Quoted(drop));
  CallerView caller = OnTerminal(door);
  ASSERT_NO_FATAL_FAILURE(PlayASpinAndLeave(caller));
  ExpectEndsWithCodeZero(caller, door);
  const std::string mono = ReadAll(menus / "Torvanix.asc");
  const std::string ansi = ReadAll(menus / "Torvanix.ans");
  const std::string rip = ReadAll(menus / "Torvanix.rip");
  EXPECT_NE(mono.find("Ann Lee"), std::string::npos) << mono;
  EXPECT_EQ(mono.find('\x1b'), std::string::npos);  // plain text for a mono terminal
  EXPECT_NE(ansi.find("Ann Lee"), std::string::npos);
  EXPECT_NE(ansi.find("\x1b["), std::string::npos);
  EXPECT_EQ(rip.rfind("!|", 0), 0u);
  EXPECT_NE(rip.find("Ann Lee"), std::string::npos);
  EXPECT_NE(mono.find("\r\n"), std::string::npos);
}

// ---- The Time machine ----

// TIMEPLAY=YES and a DOOR32.SYS: the caller plays minutes, and line 9 of
// the board's door32.sys holds the minutes left when the door ends; every
// other line is kept.
TEST_F(BoardRecipes, TimeMachineRewritesTheMinutesOfDoor32Sys) {
  Settings({"TIMEPLAY = YES\r\n"});
  RemoteCaller remote;
  const int handle = ConnectTelnetCaller(remote);
  const std::vector<std::string> written = MysticDoor32Sys(handle, "Bob Ray", "45");
  const fs::path drop = WriteDropFile("mystic/temp2/door32.sys", written, "\r\n");
  Door& door = StartDoor(Quoted(drop), NoLine());
  HandOver(handle);
  CallerView caller = OnLine(remote);
  ASSERT_NO_FATAL_FAILURE(ToTheMenu(caller));
  caller.Send("B");
  ASSERT_TRUE(Sees(caller, "(1 - 7)")) << caller.Dump();
  caller.Send("7");
  ASSERT_TRUE(Sees(caller, "Of Coins To Insert")) << caller.Dump();
  for (int spin = 0; spin < 3; ++spin) {
    caller.Send("5");
    WaitStill(caller);
  }
  // The coins left and won, as the game screen shows them: both are the
  // caller's minutes once the game ends.
  const std::string screen = caller.Dump();
  std::smatch left, won;
  ASSERT_TRUE(std::regex_search(screen, left, std::regex("Left -=> *([0-9]+)"))) << screen;
  ASSERT_TRUE(std::regex_search(screen, won, std::regex("Won -=> *([0-9]+)"))) << screen;
  const int coins = std::stoi(left[1]) + std::stoi(won[1]);
  caller.Send("Q");
  ASSERT_TRUE(Sees(caller, "Closing the ")) << caller.Dump();
  ExpectEndsWithCodeZero(caller, door);
  std::vector<std::string> expected = written;
  expected[8] = std::to_string(10 + coins);
  EXPECT_EQ(LinesOf(ReadAll(drop)), expected);
  EXPECT_TRUE(ErrorLines().empty());
}

// ---- Watching a call ----

// `torvanix WATCH` in the door directory attaches to a call Synchronet
// started on its pseudo-terminal, and lets go of it again.
TEST_F(BoardRecipes, WatchACallSynchronetStarted) {
  const fs::path drop =
      WriteDropFile("sbbs/node1/door.sys", SynchronetDoorSys("1", "Ann Lee"), "\n");
  Door& door = StartDoor(Quoted(drop));
  CallerView caller = OnTerminal(door);
  ASSERT_NO_FATAL_FAILURE(ToTheMenu(caller));
  PtyOptions options;
  options.Binary = "/bin/sh";
  options.Arguments = {"-c",
                       "cd " + Quoted(DoorDir) + " && exec " + Quoted(TORVANIX_BINARY) + " WATCH"};
  std::string error;
  ASSERT_TRUE(PtyStart(Watcher, options, error)) << error;
  EXPECT_TRUE(Until(caller, [&] { return PtyScreenShows(Watcher, "Choice -=>"); }))
      << PtyScreenDump(Watcher);
  EXPECT_TRUE(Until(caller, [&] {
    return PtyRowText(Watcher, 24).find("Ann Lee") != std::string::npos;
  })) << PtyScreenDump(Watcher);
  PtyType(Watcher, DetachKey);
  EXPECT_TRUE(Until(caller, [&] { return Watcher.Exited; }));
  EXPECT_FALSE(door.Terminal.Exited);
  caller.Send("Q");
  ExpectEndsWithCodeZero(caller, door);
}

// ---- What TORVANIX.ERR says ----

// The lines a board's set-up can leave in TORVANIX.ERR, each from a call
// started as a misconfigured board would start it; the door always exits 0.
struct ErrorCase {
  const char* Cause;
  std::string Settings;                // after the sample's
  const char* DropFile;                // under the board's root
  std::vector<std::string> DropLines;  // none: the board wrote no file
  std::string Line;     // a pattern for the whole line; {date} and {time} stand for the moment
  bool HangUp = false;  // the caller hangs up at the menu
};

std::vector<ErrorCase> ErrorCases() {
  return {
      {"a drop file in a directory that is not there",
       "",
       "sbbs/node9/door.sys",
       {},
       ".*/SBBS/NODE9/DOOR\\.SYS <=- Not found on {date} at {time}"},
      {"a drop file the board did not write",
       "",
       "sbbs/node1/door.sys",
       {},
       ".*/SBBS/NODE1/DOOR\\.SYS <=- Not found on {date} at {time}"},
      {"a drop file of a kind the door does not read",
       "",
       "sbbs/node1/dorinfo1.def",
       {"THE BOARD", "SYSOP", "", "COM1", "38400 BAUD,N,8,1", "0", "ANN", "LEE", "TOWN", "1", "50",
        "60", "-1"},
       "Proper Door File Not Found On {date} at {time}"},
      {"the caller hangs up", "", "sbbs/node1/door.sys", SynchronetDoorSys("1", "Ann Lee"),
       "Ann Lee Dropped Carrier on {date} at {time}", true},
      {"a COM1DEV descriptor the door did not inherit", "COM1DEV = FD:999\r\n",
       "bbs/node1/DOOR.SYS", ModemDoorSys("Ann Lee"),
       "Torvanix ERROR 52 at line 8 on {date} at {time} \\(FD:999: Bad file descriptor\\)"},
      {"a COM1DEV device that is not there", "COM1DEV = /dev/ttyUSB9\r\n", "bbs/node1/DOOR.SYS",
       ModemDoorSys("Ann Lee"),
       "Torvanix ERROR 53 at line 8 on {date} at {time}"
       " \\(/dev/TTYUSB9: No such file or directory\\)"},
      {"no TORVANIX.cfg in the door directory", "-", "sbbs/node1/door.sys",
       SynchronetDoorSys("1", "Ann Lee"), "Config file not found on {date} at {time}"},
  };
}

TEST_F(BoardRecipes, ErrorLogLinesABoardCanCause) {
  for (const ErrorCase& error : ErrorCases()) {
    SCOPED_TRACE(error.Cause);
    Doors.clear();
    fs::remove(DoorDir / "TORVANIX.ERR");
    if (error.Settings == "-") {
      fs::remove(DoorDir / "TORVANIX.cfg");
    } else {
      Settings({error.Settings});
    }
    const fs::path drop = Root / error.DropFile;
    // A fresh node directory: the door makes nothing where it found no
    // drop file.
    fs::remove_all(Root / "sbbs");
    fs::remove_all(Root / "bbs");
    fs::create_directories(Root / "sbbs" / "node1");
    if (!error.DropLines.empty()) WriteDropFile(error.DropFile, error.DropLines, "\r\n");
    Door& door = StartDoor(Quoted(drop));
    CallerView caller = OnTerminal(door);
    if (error.HangUp) {
      ASSERT_NO_FATAL_FAILURE(ToTheMenu(caller));
      close(door.Terminal.MasterFd);
      door.Terminal.MasterFd = -1;
    }
    EXPECT_TRUE(PtyWaitForExit(door.Terminal, Patience)) << PtyScreenDump(door.Terminal);
    EXPECT_EQ(PtyExitCode(door.Terminal), 0);
    const std::vector<std::string> lines = ErrorLines();
    ASSERT_EQ(lines.size(), 1u) << DoorFile("TORVANIX.ERR");
    const std::string pattern = Filled(Filled(error.Line, "{date}", "[0-9]{2}-[0-9]{2}-[0-9]{4}"),
                                       "{time}", "[0-9]{2}:[0-9]{2}:[0-9]{2}");
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(pattern))) << lines[0];
  }
}

}  // namespace
}  // namespace torvanix::test
