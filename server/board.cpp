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
const std::string NodePrefix = "node";

// Where the name prompt stands in an escape sequence a terminal sends for a
// cursor or function key, or in a string it sends (OSC, DCS and their kind:
// a title, a report), which ends at BEL or ESC backslash.
enum EscapeState { Outside, AfterEsc, InCsi, InSs3, InString, InStringAfterEsc };

bool IsStringOpener(uint8_t byte) {
  return byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_';
}

// The DOOR32.SYS values a call on this board has: a telnet socket (type 2,
// which the door speaks telnet on) or an rlogin one (type 1 with the
// socket's handle, which the door takes as a plain descriptor line: rlogin
// carries no telnet), the rate boards write for one, the board's name, a new
// caller's security level, an hour in the door and an ANSI terminal.
const std::string TelnetLineType = "2";
const std::string PlainLineType = "1";
const std::string TelnetRate = "115200";
const std::string BbsName = "Torvanix SERVE";
const std::string UserRecord = "1";
const std::string Security = "10";
const std::string MinutesLeft = "60";
const std::string AnsiEmulation = "1";

constexpr const char* WayNames[] = {"telnet", "rlogin", "web"};

std::string WayName(ServeWay way) {
  return WayNames[static_cast<size_t>(way)];
}

// An address and port as a caller would write them: an IPv6 address in
// brackets.
std::string Endpoint(const std::string& address, int port) {
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string NodeName(const ServeNews& news) {
  return "Node " + std::to_string(news.Call->Node) + ": " + news.Call->Name;
}

// The first line of a text, without its CR LF.
std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\r'));
}

std::string HowCalled(const ServeCall& call) {
  if (call.Way == ServeWay::Telnet) return "";
  if (call.Way == ServeWay::Web) return ", by the web page";
  return ", by rlogin" + (call.Terminal.empty() ? "" : ", terminal " + call.Terminal);
}

using NewsText = std::string (*)(const ServeNews&);
// Indexed by ServeEvent.
constexpr NewsText NewsTexts[] = {
    [](const ServeNews& n) {
      return "Torvanix answers " + WayName(n.Way) + " calls on " + Endpoint(n.Address, n.Port);
    },
    [](const ServeNews& n) {
      return "Torvanix cannot answer " + WayName(n.Way) + " calls on " +
             Endpoint(n.Address, n.Port) + ": " + n.Detail;
    },
    [](const ServeNews&) { return std::string("A caller hung up at the name prompt."); },
    [](const ServeNews& n) {
      return NodeName(n) + " is in the door (process " + std::to_string(n.Call->Pid) +
             HowCalled(*n.Call) + ").";
    },
    [](const ServeNews& n) { return NodeName(n) + ": the door cannot start: " + n.Detail; },
    [](const ServeNews& n) { return NodeName(n) + " has left the door (" + n.Detail + ")."; },
    [](const ServeNews& n) {
      return "Torvanix stops answering; calls in the door hung up: " + n.Detail + ".";
    },
    [](const ServeNews& n) {
      return "A caller from " + n.Address + " was let go at the name prompt: " + n.Detail + ".";
    },
    [](const ServeNews& n) {
      return "A " + WayName(n.Way) + " call from " + n.Address +
             " was refused: " + FirstLine(n.Detail);
    },
    [](const ServeNews&) {
      return std::string("Torvanix is out of descriptors: new calls wait until some are free.");
    },
    [](const ServeNews& n) {
      return "Node " + std::to_string(n.Port) + ": its door is gone; its directory is removed.";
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
  return NodePrefix + std::to_string(node);
}

std::string ServeGivenName(const std::string& given) {
  std::string name;
  for (const char c : given) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x20 && byte != Del && name.size() < ServeNameLimit) name += c;
  }
  return Trim(name);
}

int NodeOfNodeDirectory(const std::string& name) {
  if (name.size() <= NodePrefix.size() || name.size() > NodePrefix.size() + 4 ||
      name.compare(0, NodePrefix.size(), NodePrefix) != 0)
    return 0;
  const std::string digits = name.substr(NodePrefix.size());
  if (digits[0] == '0' ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  return std::stoi(digits);
}

std::vector<std::string> ServeDoor32Lines(const ServeCall& call) {
  return {call.Way == ServeWay::Telnet ? TelnetLineType : PlainLineType,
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

const ServeBoard ServeTelnetBoard = {
    ServeGreeting,
    ServeNameKey,
    ServeGivenName,
    LowestFreeNode,
    NodeDirectoryName,
    NodeOfNodeDirectory,
    "DOOR32.SYS",
    ServeDoor32Lines,
    "Torvanix is taking all the calls it can. Please call again later.\r\n",
    "Torvanix has all the calls it takes from your address. Please call again later.\r\n",
    "\r\nTime is up at the name prompt. Goodbye.\r\n",
    "Torvanix needs your name as the rlogin user name.\r\n",
    {{"/", "index.html", "text/html; charset=utf-8"},
     {"/torvanix.js", "torvanix.js", "text/javascript; charset=utf-8"},
     {"/torvanix.css", "torvanix.css", "text/css; charset=utf-8"},
     {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
     {"/xterm.css", "xterm.css", "text/css; charset=utf-8"}},
    "/call",
    "torvanix",
    ServeNewsLine};

}  // namespace torvanix
