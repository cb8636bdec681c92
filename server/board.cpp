// The board's side of a telnet call before the door runs and the sysop's
// lines about it; the sockets and processes are the serve loop's.
#include "server/board.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "door/charset.h"
#include "door/text.h"

namespace torvanix {

namespace {

constexpr uint8_t Esc = 0x1b;
constexpr uint8_t Del = 0x7f;
const std::string NamePrompt = "Your name: ";
const std::string Erase = "\b \b";

// Where the name prompt stands in an escape sequence a terminal sends for a
// cursor or function key, or in a string it sends (OSC, DCS and their kind:
// a title, a report), which ends at BEL or ESC backslash.
enum EscapeState { Outside, AfterEsc, InCsi, InSs3, InString, InStringAfterEsc };

bool IsStringOpener(uint8_t byte) {
  return byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_';
}

// The DOOR32.SYS values a call on this board has: a telnet socket, the rate
// boards write for one, the board's name, a new caller's security level, an
// hour in the door and an ANSI terminal.
const std::string TelnetLineType = "2";
const std::string TelnetRate = "115200";
const std::string BbsName = "Torvanix SERVE";
const std::string UserRecord = "1";
const std::string Security = "10";
const std::string MinutesLeft = "60";
const std::string AnsiEmulation = "1";

std::string NodeName(const ServeNews& news) {
  return "Node " + std::to_string(news.Call->Node) + ": " + news.Call->Name;
}

using NewsText = std::string (*)(const ServeNews&);
// Indexed by ServeEvent.
constexpr NewsText NewsTexts[] = {
    [](const ServeNews& n) {
      return "Torvanix answers telnet calls on 127.0.0.1:" + std::to_string(n.Port);
    },
    [](const ServeNews& n) {
      return "Torvanix cannot answer on 127.0.0.1:" + std::to_string(n.Port) + ": " + n.Detail;
    },
    [](const ServeNews&) { return std::string("A caller hung up at the name prompt."); },
    [](const ServeNews& n) {
      return NodeName(n) + " is in the door (process " + std::to_string(n.Call->Pid) + ").";
    },
    [](const ServeNews& n) { return NodeName(n) + ": the door cannot start: " + n.Detail; },
    [](const ServeNews& n) { return NodeName(n) + " has left the door (" + n.Detail + ")."; },
    [](const ServeNews& n) {
      return "Torvanix stops answering; calls in the door hung up: " + n.Detail + ".";
    },
};

// A byte inside an escape sequence is dropped; a control byte right after
// ESC (a lone Escape key) ends it and counts as typed.
bool InEscape(ServeTyping& typing, uint8_t byte) {
  switch (typing.Escape) {
    case AfterEsc:
      if (byte < 0x20) break;
      typing.Escape = byte == '[' ? InCsi : byte == 'O' ? InSs3 : Outside;
      if (IsStringOpener(byte)) typing.Escape = InString;
      return true;
    case InString:
    case InStringAfterEsc: {
      const bool ends = byte == 0x07 || (typing.Escape == InStringAfterEsc && byte == '\\');
      typing.Escape = ends ? Outside : byte == Esc ? InStringAfterEsc : InString;
      return true;
    }
    case InCsi:
      if (byte >= 0x40 && byte <= 0x7e) typing.Escape = Outside;
      return true;
    case InSs3:
      typing.Escape = Outside;
      return true;
  }
  typing.Escape = Outside;
  return false;
}

std::string Enter(ServeTyping& typing) {
  typing.Text = Trim(typing.Text);
  if (typing.Text.empty()) return "\r\n" + NamePrompt;
  typing.Done = true;
  return "\r\n";
}

std::string EraseLast(ServeTyping& typing) {
  if (typing.Text.empty()) return "";
  typing.Text.pop_back();
  return Erase;
}

// One character of the name in CP437, echoed as the caller's terminal sent
// it.
std::string Take(ServeTyping& typing, uint8_t cp437, std::string echo) {
  const bool leadingBlank = cp437 == ' ' && typing.Text.empty();
  if (cp437 < 0x20 || cp437 == Del || leadingBlank || typing.Text.size() >= ServeNameLimit)
    return "";
  typing.Text += static_cast<char>(cp437);
  return echo;
}

// The bytes of a UTF-8 character begun that no character came of: a CP437
// terminal's own letters.
std::string TakeBrokenUtf8(ServeTyping& typing) {
  std::string echo;
  for (const char byte : std::exchange(typing.Utf8, "")) {
    echo += Take(typing, static_cast<uint8_t>(byte), std::string(1, byte));
  }
  return echo;
}

// A byte from 0x80 up: part of a UTF-8 character (taken as its CP437 byte
// once whole, dropped when the page lacks it), or, when no UTF-8 sequence
// can be made of it, CP437's own letter.
std::string TypedHigh(ServeTyping& typing, uint8_t byte) {
  const bool continues = (byte & 0xc0) == 0x80 && !typing.Utf8.empty();
  if (!continues) {
    std::string echo = TakeBrokenUtf8(typing);
    if (Utf8SequenceLength(byte) == 0) return echo + Take(typing, byte, std::string(1, byte));
    typing.Utf8 = std::string(1, static_cast<char>(byte));
    return echo;
  }
  typing.Utf8 += static_cast<char>(byte);
  if (typing.Utf8.size() < Utf8SequenceLength(static_cast<uint8_t>(typing.Utf8[0]))) return "";
  const int cp437 = Utf8ToCp437(typing.Utf8);
  const std::string whole = std::exchange(typing.Utf8, "");
  return cp437 < 0 ? "" : Take(typing, static_cast<uint8_t>(cp437), whole);
}

std::string Typed(ServeTyping& typing, uint8_t byte) {
  if (byte >= 0x80) return TypedHigh(typing, byte);
  return Take(typing, byte, std::string(1, static_cast<char>(byte)));
}

}  // namespace

std::string ServeGreeting() {
  return "\r\nTorvanix: a call to the slot-machine door.\r\n\r\n" + NamePrompt;
}

namespace {

// A byte outside an escape sequence.
std::string NameByte(ServeTyping& typing, uint8_t byte, uint8_t last) {
  if ((byte == '\n' || byte == '\0') && last == '\r') return "";
  if (byte == '\r' || byte == '\n') return Enter(typing);
  if (byte == '\b' || byte == Del) return EraseLast(typing);
  if (byte == Esc) {
    typing.Escape = AfterEsc;
    return "";
  }
  return Typed(typing, byte);
}

}  // namespace

std::string ServeNameKey(ServeTyping& typing, uint8_t byte) {
  const uint8_t last = typing.Last;
  typing.Last = byte;
  if (InEscape(typing, byte)) return "";
  const std::string broken = byte < 0x80 ? TakeBrokenUtf8(typing) : "";
  return broken + NameByte(typing, byte, last);
}

int LowestFreeNode(const std::vector<int>& busy) {
  int node = 1;
  while (std::find(busy.begin(), busy.end(), node) != busy.end()) ++node;
  return node;
}

std::string NodeDirectoryName(int node) {
  return "node" + std::to_string(node);
}

std::vector<std::string> ServeDoor32Lines(const ServeCall& call) {
  return {TelnetLineType,
          std::to_string(call.Socket),
          TelnetRate,
          BbsName,
          UserRecord,
          call.Name,
          call.Name,
          Security,
          MinutesLeft,
          AnsiEmulation,
          std::to_string(call.Node)};
}

std::string ServeNewsLine(const ServeNews& news) {
  const auto index = static_cast<size_t>(news.Event);
  return index < std::size(NewsTexts) ? NewsTexts[index](news) : "";
}

const ServeBoard ServeTelnetBoard = {ServeGreeting,     ServeNameKey, LowestFreeNode,
                                     NodeDirectoryName, "DOOR32.SYS", ServeDoor32Lines,
                                     ServeNewsLine};

}  // namespace torvanix
