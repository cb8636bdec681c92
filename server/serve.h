// Answering telnet calls as a board does: a listening socket on the loopback
// address, the telnet of each caller while he gives his name, then the door
// run for him on his own socket with a drop file in a node directory of his
// own, and the clean-up once it ends. What the caller is asked, what the drop
// file says, how nodes are numbered and what the sysop is told are the
// board's, handed over as a table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvanix {

// What the board keeps of a caller's typing at its prompt.
struct ServeTyping {
  std::string Text;   // the name so far, in CP437
  std::string Utf8;   // a UTF-8 character begun and not yet whole
  int Escape = 0;     // where the board stands in an escape sequence
  uint8_t Last = 0;   // the last byte the board took: after a CR that ended
                      // the name, the server takes the LF or NUL that follows
  bool Done = false;  // the board took the name: the door runs next
};

// A call whose caller has given his name.
struct ServeCall {
  std::string Name;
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
  Stopping
};

// What happened, for the line the sysop is shown.
struct ServeNews {
  ServeEvent Event;
  int Port = 0;
  const ServeCall* Call = nullptr;
  std::string Detail;  // the failure, or how the door ended
};

struct ServeBoard {
  // Sent to a new caller after the telnet options are offered.
  std::string (*Greeting)();
  // One data byte the caller typed at the prompt: the bytes to send back
  // (the echo, a new prompt). Sets typing.Last, and typing.Done when the
  // name is complete.
  std::string (*Key)(ServeTyping& typing, uint8_t byte);
  // The node for a new call, none of those given.
  int (*FreeNode)(const std::vector<int>& busy);
  // The node's directory, relative to the door directory, and the name of
  // the drop file in it.
  std::string (*NodeDirectory)(int node);
  const char* DropFileName;
  // The drop file's lines (written with CR LF ends).
  std::vector<std::string> (*DropFile)(const ServeCall& call);
  // The line standard output shows for what happened.
  std::string (*News)(const ServeNews& news);
};

// Listens on 127.0.0.1:port (0: a free port the Listening news names) in the
// door directory, the current one, and answers calls until SIGINT, SIGTERM
// or SIGHUP; then the doors still running are hung up (SIGHUP, as a board
// does) and waited for. Returns the exit code: 1 when the port cannot be
// had, else 0.
int ServeCalls(int port, const ServeBoard& board);

}  // namespace torvanix
