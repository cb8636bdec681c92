// A whole remote call of the real door binary: the caller on a socket, the
// sysop console on a pseudo-terminal. The caller's bytes are rendered with
// libvterm as it ships (an xterm, which does not home the cursor on ESC[2J),
// and on every screen of the call rows 1 to 23 of the caller's terminal must
// equal the console's, characters, colours and the cursor shown or hidden.
// The call is made in each character set: a BBS terminal reading CP437, a
// UTF-8 terminal, and CHARSET=AUTO asking either kind; a UTF-8 caller must
// get no raw control byte over the whole call.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "drivers/cp437.h"
#include "tests/e2e/caller_terminal.h"
#include "tests/e2e/door_calls.h"
#include "tests/e2e/pty_terminal.h"

namespace torvanix::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int SharedRows = 23;
constexpr auto Settle = 300ms;  // both screens unchanged this long

std::string RowOf(VTermScreen* screen, int row) {
  std::string text;
  for (int column = 1; column <= 80; ++column) text += VTermCellAt(screen, row, column).Text;
  return text;
}

// The cells where the caller's rows 1 to 23 differ from the console's.
std::string Differences(const PtyTerminal& console, CallerTerminal& caller) {
  std::string diff;
  for (int row = 1; row <= SharedRows; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const Seen sysop = SeenOf(PtyCellAt(console, row, column));
      const Seen seen = SeenOf(VTermCellAt(caller.Screen, row, column));
      if (sysop == seen) continue;
      diff += "row " + std::to_string(row) + " column " + std::to_string(column) + ": console " +
              Describe(sysop) + ", caller " + Describe(seen) + "\n";
      if (diff.size() > 2000) return diff + "...\n";
    }
  }
  return diff;
}

std::string PlayerRecord(const std::string& name, const std::string& date, int32_t score) {
  std::string record = name;
  record.resize(30, ' ');
  record += date;
  for (int i = 0; i < 4; ++i) record += static_cast<char>((score >> (8 * i)) & 0xFF);
  return record + std::string(8, '\0');
}

// Two honour records and 15 players of this month: a full top-scores screen.
std::string SeventeenPlayers() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16];
  std::strftime(date, sizeof date, "%m-01-%Y", &local);
  std::string file = PlayerRecord("Best Of The Year", "01-15-2026", 9000) +
                     PlayerRecord("Top Of Last Month", "11-30-2026", 800);
  for (int i = 1; i <= 15; ++i) {
    file += PlayerRecord("Player " + std::to_string(i), date, 1000 - i * 10);
  }
  return file;
}

// The character set a call is made in: CHARSET's line in TORVANIX.cfg, how
// the caller's terminal reads bytes, and the set the door must choose.
struct CharsetCase {
  const char* Name;
  const char* Setting;
  CallerReads Reads;
  CallerReads Chosen;
};

void PrintTo(const CharsetCase& set, std::ostream* out) {
  *out << set.Name;
}

const CharsetCase CharsetCases[] = {
    {"Cp437", "CHARSET=CP437\r\n", CallerReads::Cp437, CallerReads::Cp437},
    {"Utf8", "CHARSET=UTF-8\r\n", CallerReads::Utf8, CallerReads::Utf8},
    // libvterm reading UTF-8 moves one column for the probe's U+2500.
    {"AutoAskingAUtf8Terminal", "CHARSET=AUTO\r\n", CallerReads::Utf8, CallerReads::Utf8},
    // A BBS terminal draws the probe's three bytes as three glyphs.
    {"AutoAskingACp437Terminal", "CHARSET=AUTO\r\n", CallerReads::Cp437, CallerReads::Cp437},
};

// The first byte below 0x20 a terminal would act on, other than CR, LF, BS
// and the ESC that opens a sequence: a control sequence's parameters and
// final byte, or the one byte after a lone ESC, are skipped; a control byte
// inside a sequence still counts, as terminals act on it there too. Empty
// when there is none, else its offset and value.
std::string RawControlByte(const std::string& bytes) {
  enum class In { Text, Escape, Sequence } in = In::Text;
  for (size_t at = 0; at < bytes.size(); ++at) {
    const auto byte = static_cast<uint8_t>(bytes[at]);
    const bool control = byte < 0x20 && byte != '\r' && byte != '\n' && byte != '\b';
    if (byte == 27) {
      in = In::Escape;
    } else if (control) {
      char what[48];
      std::snprintf(what, sizeof what, "byte 0x%02x at offset %zu", byte, at);
      return what;
    } else if (in == In::Escape) {
      in = byte == '[' ? In::Sequence : In::Text;
    } else if (in == In::Sequence && byte >= 0x40 && byte <= 0x7e) {
      in = In::Text;
    }
  }
  return "";
}

// Whether the bytes are well-formed UTF-8 throughout.
bool IsUtf8(const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<uint8_t>(bytes[at]);
    const size_t length = lead < 0x80                    ? 1
                          : lead >= 0xc2 && lead <= 0xdf ? 2
                          : lead >= 0xe0 && lead <= 0xef ? 3
                          : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                         : 0;
    if (length == 0 || at + length > bytes.size()) return false;
    for (size_t i = 1; i < length; ++i) {
      if ((static_cast<uint8_t>(bytes[at + i]) & 0xc0) != 0x80) return false;
    }
    at += length;
  }
  return true;
}

class RemoteViewTest : public ::testing::TestWithParam<CharsetCase> {
 protected:
  // The door started on its console with the caller's terminal reading as
  // given; the charset line goes into TORVANIX.cfg.
  void Start(const std::string& charsetLine, CallerReads reads) {
    char pattern[] = "/tmp/torvanix-view-XXXXXX";
    Files = mkdtemp(pattern);
    Caller.Reads = reads;
    Write("TORVANIX.cfg",
          "BBSNAME=The Board\r\nDOORTIME=60\r\nHOWHARD=EASY\r\nCONSOLE=YES\r\n" + charsetLine);
    Write("DOOR.SYS",
          "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nAnn Lee\r\nTOWN\r\n\r\n\r\n"
          "\r\n20\r\n1\r\n01-01-2026\r\n3600\r\n60\r\nGR\r\n");
    Write("TORVANIX.PLY", SeventeenPlayers());
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Caller.Fd = pair[0];
    PtyOptions options;
    options.Binary = TORVANIX_BINARY;
    options.Arguments = {"DOOR.SYS"};
    options.LineFd = pair[1];
    for (const char* name : {"TORVANIX.cfg", "DOOR.SYS", "TORVANIX.PLY"}) {
      options.FilesToCopy.push_back((Files / name).string());
    }
    options.FilesToCopy.push_back(std::string(TORVANIX_DATA_DIR) + "/TORVANIX.INS");
    std::string error;
    ASSERT_TRUE(PtyStart(Console, options, error)) << error;
    close(pair[1]);
  }
  void TearDown() override {
    PtyStop(Console);
    if (!Files.empty()) std::filesystem::remove_all(Files);
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(Files / name, std::ios::binary) << bytes;
  }
  bool CallerShows(const std::string& text) { return Caller.Shows(text); }
  // Waits until the caller's terminal shows the text and both screens have
  // stood still a moment; then rows 1 to 23 must be alike.
  void ExpectAlike(const std::string& screen, const std::string& text) {
    SCOPED_TRACE(screen);
    const auto end = SteadyClock::now() + 15s;
    auto stillSince = SteadyClock::now();
    std::string last;
    while (SteadyClock::now() < end) {
      Caller.Pump(10);
      PtyPumpFor(Console, 10ms);
      const std::string now = Snapshot();
      if (now != last) {
        last = now;
        stillSince = SteadyClock::now();
        continue;
      }
      if (CallerShows(text) && SteadyClock::now() - stillSince >= Settle) break;
    }
    ASSERT_TRUE(CallerShows(text)) << "the caller never saw: " << text << "\n"
                                   << PtyScreenDump(Console);
    EXPECT_EQ(Differences(Console, Caller), "");
    EXPECT_EQ(Caller.CursorVisible, Console.CursorVisible) << "the cursor shown";
  }
  // One space once the banner is up ends the title; more would reach the
  // menu as keys of their own.
  void SkipTheTitle() {
    ExpectAlikeOnCallerOnly("Present");
    Caller.Send(" ");
  }
  // The caller alone: waits until the text has come.
  void ExpectAlikeOnCallerOnly(const std::string& text) {
    const auto end = SteadyClock::now() + 15s;
    while (!CallerShows(text) && SteadyClock::now() < end) Caller.Pump(20);
    EXPECT_TRUE(CallerShows(text)) << text;
  }
  std::string Snapshot() {
    std::string all;
    for (int row = 1; row <= SharedRows; ++row)
      all += RowOf(Caller.Screen, row) + PtyRowText(Console, row);
    return all + (Caller.CursorVisible ? "shown" : "hidden") +
           (Console.CursorVisible ? "shown" : "hidden");
  }

  std::filesystem::path Files;
  PtyTerminal Console;
  CallerTerminal Caller;
};

TEST_P(RemoteViewTest, TheCallerSeesEveryScreenAsTheConsoleShowsIt) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam().Setting, GetParam().Reads));
  SkipTheTitle();
  ExpectAlike("menu", "Choice -=>");
  Caller.Send("C");
  ExpectAlike("jackpots", "Hundred Dollar");
  Caller.Send("\r");
  ExpectAlike("menu again", "Choice -=>");
  Caller.Send("S");
  ExpectAlike("top scores", "Player 15");
  Caller.Send("\r");
  ExpectAlike("menu after the scores", "Choice -=>");
  Caller.Send("I");
  for (int page = 1; page <= 2; ++page) {
    ExpectAlike("instructions page " + std::to_string(page), "to end.");
    Caller.Send("\r");
  }
  ExpectAlike("last instructions page", "to continue...");
  Caller.Send("\r");
  ExpectAlike("farewell", "Watch for future Harrowell Releases");
  ExpectAlike("menu after the instructions", "Choice -=>");
  Caller.Send("B");
  ExpectAlike("machine list", "Select Machine To Use");
  Caller.Send("1");
  ExpectAlike("game screen", "Of Coins To Insert");
  Caller.Send("5");
  ExpectAlike("after a spin", "Of Coins To Insert");
  Caller.Send("Q");
  ExpectAlike("goodbye", "play again");
  Caller.Send("n\r");
  EXPECT_TRUE(PtyWaitForExit(Console)) << PtyScreenDump(Console);
  EXPECT_EQ(PtyExitCode(Console), 0);
  while (Caller.Pump(100)) {
  }
  // Hidden from the title on, the cursor is shown again before the caller
  // goes back to the board.
  EXPECT_TRUE(Caller.CursorVisible);

  // The set the door chose, by the bytes: the menu's corner as UTF-8 or as
  // CP437's byte (the probe sends only U+2500).
  const std::string& got = Caller.Received;
  const std::string corner = "\u250c";
  const bool asks = std::string_view(GetParam().Setting).find("AUTO") != std::string_view::npos;
  EXPECT_EQ(got.find("\x1b[6n") != std::string::npos, asks) << "the terminal asked";
  if (GetParam().Chosen == CallerReads::Utf8) {
    EXPECT_TRUE(IsUtf8(got));
    EXPECT_NE(got.find(corner), std::string::npos);
    EXPECT_EQ(RawControlByte(got), "") << "sent to a UTF-8 caller";
  } else {
    EXPECT_NE(got.find('\xda'), std::string::npos);
    EXPECT_EQ(got.find(corner), std::string::npos);
    // The pay table's suits are bytes 3 to 6 in CP437: the call sends the
    // glyphs a UTF-8 caller must get translated.
    EXPECT_NE(RawControlByte(got), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Charsets, RemoteViewTest, ::testing::ValuesIn(CharsetCases),
                         [](const ::testing::TestParamInfo<CharsetCase>& set) {
                           return std::string(set.param.Name);
                         });

// Clock ticks of CPU the process has used.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long user = 0, system = 0;
  for (int i = 3; i <= 15; ++i) {
    fields >> field;
    if (i == 14) user = std::stol(field);
    if (i == 15) system = std::stol(field);
  }
  return user + system;
}

// The console's terminal goes away under a call: the door goes on headless,
// waits without spending the processor, and its caller plays on to the end.
TEST_F(RemoteViewTest, TheConsolesTerminalHangingUpLeavesTheCallPlaying) {
  ASSERT_NO_FATAL_FAILURE(Start("", CallerReads::Cp437));
  SkipTheTitle();
  ASSERT_TRUE(PtyWaitForText(Console, "Choice -=>")) << PtyScreenDump(Console);
  close(Console.MasterFd);
  Console.MasterFd = -1;
  const auto settle = SteadyClock::now() + 1s;
  while (SteadyClock::now() < settle) Caller.Pump(50);
  const long before = CpuTicks(Console.Pid);
  const auto idle = SteadyClock::now() + 2s;
  while (SteadyClock::now() < idle) Caller.Pump(50);
  // A door that spun on the gone terminal would use the whole two seconds.
  EXPECT_LT(CpuTicks(Console.Pid) - before, sysconf(_SC_CLK_TCK) / 2);
  Caller.Send("C");
  ExpectAlikeOnCallerOnly("Hundred Dollar");
  Caller.Send("\r");
  ExpectAlikeOnCallerOnly("Choice -=>");
  Caller.Send("Q");
  ExpectAlikeOnCallerOnly("Closing the ");
  EXPECT_TRUE(PtyWaitForExit(Console));
  EXPECT_EQ(PtyExitCode(Console), 0);
}

}  // namespace
}  // namespace torvanix::test
