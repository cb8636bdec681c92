// The web front: HTTP on the web port serving a fixed table of files held
// in memory, and each WebSocket at the call path turned into a plain byte
// stream on a socket pair whose other end is handed to the server's loop
// through a descriptor channel, so that the loop takes a web caller as it
// takes one who came by telnet. libwebsockets speaks the protocol, in a
// thread of its own; the thread and the loop share nothing but the channel
// and the stop.
#pragma once

#include <string>
#include <vector>

namespace torvanix {

// A file of the page: the path it is asked for, its content type, its bytes.
struct WebFile {
  std::string Path;
  std::string Type;
  std::string Body;
};

struct WebSettings {
  std::vector<int> Listeners;  // listening sockets (SocketListen), taken over
  std::vector<WebFile> Files;  // served at their paths; nothing else is
  std::string CallPath;        // the WebSocket of a call
  std::string Protocol;        // its subprotocol (a client may name none)
  // Origins a WebSocket may come from besides the page's own, lower case
  // ("https://bbs.example.org").
  std::vector<std::string> Origins;
  // Page connections (plain HTTP, before any WebSocket) at once, in all and
  // from one address; past them a connection is closed at once.
  int MaxConnections = 100;
  int MaxPerAddress = 10;
};

struct WebRun;

struct WebFront {
  int Calls = -1;  // the loop's end of the channel: readable when a call waits
  WebRun* Run = nullptr;
};

// The thread started on the listening sockets; false, with the reason in
// why, when libwebsockets cannot start (the sockets are then closed).
bool WebStart(WebFront& front, WebSettings settings, std::string& why);
// A call handed over, taken without waiting: the descriptor of its byte
// stream (non-blocking, closed at an exec), with the caller's address; -1
// when none waits.
int WebTakeCall(const WebFront& front, std::string& address);
// The thread stopped and every web connection closed.
void WebStop(WebFront& front);

// A page file's bytes, read whole; false with the reason in why.
bool WebReadFile(const std::string& path, std::string& body, std::string& why);

}  // namespace torvanix
