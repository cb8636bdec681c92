// The board's side of a telnet call before the door runs and the sysop's
// lines about it; the sockets and processes are the serve loop's.
#include "server/board.h"

#include <algorithm>
#include <iterator>

#include "door/text.h"

namespace torvanix {

namespace {

constexpr uint8_t Esc = 0x1b;
constexpr uint8_t Del = 0x7f;
const std::string Prompt = "Your name: ";
const std::string Erase = "\b \b";

// Where the name prompt stands in an escape sequence a terminal sends for a
// cursor or function key.
enum EscapeState { Outside, AfterEsc, InCsi, InSs3 };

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
      return true;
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
  if (typing.Text.empty()) return "\r\n" + Prompt;
  typing.Done = true;
  return "\r\n";
}

std::string EraseLast(ServeTyping& typing) {
  if (typing.Text.empty()) return "";
  typing.Text.pop_back();
  return Erase;
}

std::string Typed(ServeTyping& typing, uint8_t byte) {
  const bool leadingBlank = byte == ' ' && typing.Text.empty();
  if (byte < 0x20 || byte >= Del || leadingBlank || typing.Text.size() >= ServeNameLimit) return "";
  typing.Text += static_cast<char>(byte);
  return std::string(1, static_cast<char>(byte));
}

}  // namespace

std::string ServeGreeting() {
  return "\r\nTorvanix: a call to the slot-machine door.\r\n\r\n" + Prompt;
}

std::string ServeNameKey(ServeTyping& typing, uint8_t byte) {
  const uint8_t last = typing.Last;
  typing.Last = byte;
  if (InEscape(typing, byte)) return "";
  if ((byte == '\n' || byte == '\0') && last == '\r') return "";
  if (byte == '\r' || byte == '\n') return Enter(typing);
  if (byte == '\b' || byte == Del) return EraseLast(typing);
  if (byte == Esc) {
    typing.Escape = AfterEsc;
    return "";
  }
  return Typed(typing, byte);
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
