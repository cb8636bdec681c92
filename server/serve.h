// Answering calls as a board does: listening sockets for telnet (and for
// rlogin and the web page, when asked) on the addresses given, the telnet of each caller
// while he gives his name (or the rlogin opening that names him), then the
// door run for him on his own socket with a drop file in a node directory
// of his own, and the clean-up once it ends. What the caller is asked, what
// the drop file says, how nodes are numbered and what the sysop is told are
// the board's, handed over as a table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvanix {

// What the sysop sets: the ports, the addresses answered on, the time a
// caller has to give his name, and the calls taken at once, in all and from
// one address.
struct ServeSettings {
  int Port = 2323;
  int RloginPort = -1;  // -1: rlogin is not answered
  int WebPort = -1;     // -1: the web page is not served
  std::string WebPage;  // the page's directory; empty: the one installed
  // Origins a page may call from besides its own, lower case.
  std::vector<std::string> WebOrigins;
  std::vector<std::string> Addresses{"127.0.0.1"};
  int PromptSeconds = 60;
  int MaxCalls = 100;
  int MaxPerAddress = 10;
};

// What the board keeps of a caller's typing at its prompt.
struct ServeTyping {
  std::string Text;   // the name so far, in CP437
  std::string Utf8;   // a UTF-8 character begun and not yet whole
  int Escape = 0;     // where the board stands in an escape sequence
  uint8_t Last = 0;   // the last byte the board took: after a CR that ended
                      // the name, the server takes the LF or NUL that follows
  bool Done = false;  // the board took the name: the door runs next
};

// How a caller came in.
// A web caller's WebSocket reaches the server as a plain byte stream, and
// the door as a plain line.
enum class ServeWay { Telnet, Rlogin, Web };

// A call whose caller has given his name.
struct ServeCall {
  std::string Name;
  ServeWay Way = ServeWay::Telnet;
  std::string Terminal;  // the terminal type an rlogin opening gave
  int Node = 0;
  int Socket = -1;  // the descriptor number the door inherits the socket as
  long Pid = 0;     // the door's process, once it runs
};

enum class ServeEvent {
  Listening,
  CannotListen,
  HungUpAtPrompt,
  Began,
  CannotBegin,
  Ended,
  Stopping,
  DroppedAtPrompt,
  Refused,
  OutOfDescriptors,
  Reclaimed
};

// What happened, for the line the sysop is shown.
struct ServeNews {
  ServeEvent Event = ServeEvent::Listening;
  int Port = 0;  // a port listened on, or a node reclaimed
  const ServeCall* Call = nullptr;
  std::string Detail;   // the failure, or how the door ended
  std::string Address;  // the address listened on, or the caller's
  ServeWay Way = ServeWay::Telnet;
};

struct ServeBoard {
  // Sent to a new caller after the telnet options are offered.
  std::string (*Greeting)();
  // One data byte the caller typed at the prompt: the bytes to send back
  // (the echo, a new prompt). Sets typing.Last, and typing.Done when the
  // name is complete.
  std::string (*Key)(ServeTyping& typing, uint8_t byte);
  // The name an rlogin opening gave, as the door is to take it: empty when
  // none is left.
  std::string (*GivenName)(const std::string& given);
  // The node for a new call, none of those given.
  int (*FreeNode)(const std::vector<int>& busy);
  // The node's directory, relative to the door directory, and the name of
  // the drop file in it; the node a name in the door directory is the
  // directory of (0 for none).
  std::string (*NodeDirectory)(int node);
  int (*NodeOfDirectory)(const std::string& name);
  const char* DropFileName;
  // The drop file's lines (written with CR LF ends).
  std::vector<std::string> (*DropFile)(const ServeCall& call);
  // The one line (with its CR LF) a caller is sent before he is let go:
  // the server is full, his address has its calls, his time at the prompt
  // is up, his rlogin opening named nobody.
  const char* FullLine;
  const char* AddressFullLine;
  const char* TimeUpLine;
  const char* NoNameLine;
  // The web page's files: each path a browser asks for, the file in the
  // page's directory and its content type; and the call's WebSocket.
  struct PageFile {
    const char* Path;
    const char* Name;
    const char* Type;
  };
  std::vector<PageFile> PageFiles;
  const char* CallPath;
  const char* CallProtocol;
  // The line standard output shows for what happened.
  std::string (*News)(const ServeNews& news);
};

// Listens on the settings' addresses and ports (port 0: a free one the
// Listening news names) in the door directory, the current one, and answers
// calls until SIGINT, SIGTERM or SIGHUP; then the doors still running are
// hung up (SIGHUP, as a board does) and waited for. Returns the exit code:
// 1 when a port cannot be had, else 0.
int ServeCalls(const ServeSettings& settings, const ServeBoard& board);

}  // namespace torvanix
