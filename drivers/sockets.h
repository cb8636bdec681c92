// Sockets and poll sets for the server, the watch and the waits: plain
// descriptors and plain records, so that the layers above reach the host
// through these operations alone. Nothing here waits unless it says so, and
// no send raises SIGPIPE.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace torvanix {

// One descriptor of a poll set: what it is waited for, and what came.
struct PollSlot {
  int Fd = -1;
  bool In = true;      // waited for input (or a knock on a listening socket)
  bool Out = false;    // waited for room to send
  bool Ready = false;  // something came: input, room, a hang-up or an error
  bool Gone = false;   // the descriptor hung up or failed
};

// Waits until a slot is ready or milliseconds pass (-1: no limit), and
// notes in each slot what came. How many are ready; 0 at the time-out, -1
// when the wait failed or a signal ended it.
int PollWait(std::span<PollSlot> slots, int milliseconds);

// What a send or a receive without waiting did, beside the bytes it moved
// (a positive count): nothing now (the peer's buffer is full, or nothing has
// come), or the peer is gone (an end of file, a reset, an error).
inline constexpr long SocketNothingNow = 0;
inline constexpr long SocketGone = -1;

long SocketSendNow(int fd, std::string_view bytes);
long SocketReceiveNow(int fd, char* into, size_t room);
// As SocketReceiveNow, leaving the bytes to be received.
long SocketPeekNow(int fd, char* into, size_t room);
// Sends every byte, waiting for room as long as it takes; false when the
// peer is gone.
bool SocketSendWaiting(int fd, std::string_view bytes);

void SocketClose(int fd);
// Shuts the connection both ways (for every process that holds it), then
// closes this process's descriptor.
void SocketHangUp(int fd);

// A listening TCP socket on address:port (an IPv4 or IPv6 address; port 0:
// any free port), taking connections without waiting; the descriptor, with
// the port it got in bound, or -1 with the reason in why.
int SocketListen(const std::string& address, int port, int backlog, int& bound, std::string& why);
// A connection waiting on a listening socket, taken without waiting: its
// descriptor (closed at an exec; non-blocking when asked), or -1 when none
// waits.
int SocketAccept(int listenFd, bool nonBlocking);
// As SocketAccept, non-blocking, with the caller's address as text in
// address; SocketOutOfDescriptors when one waits that no descriptor is left
// for (this process's or the system's).
inline constexpr int SocketOutOfDescriptors = -2;
int SocketAcceptFrom(int listenFd, std::string& address);
// The descriptor made to wait in its reads and writes again (as a door
// takes it); false when it cannot be.
bool SocketSetBlocking(int fd);
// The descriptor moved above standard error (a door keeps 0-2 for itself),
// the old number closed; fd itself when it is above already, -1 when it
// cannot be moved.
int SocketAboveStandardError(int fd);

// A listening Unix socket at path, taking connections without waiting, that
// only this user can reach: bound under a umask that leaves the owner alone
// (so there is no moment when others could connect), then checked to be a
// socket of mode 0600 owned by this user. A file already at path is
// replaced. The descriptor, or -1 with the reason in why.
int SocketListenPrivate(const std::string& path, int backlog, std::string& why);
// Connects to the Unix socket at path (the descriptor blocks); -1 when that
// fails, with refused set when a file is there that nobody listens on.
int SocketConnectLocal(const std::string& path, bool& refused);
// The peer of a Unix socket runs as this process's user, or as root.
bool SocketPeerIsOwnUserOrRoot(int fd);
// A socket's file renamed (false when it cannot be) or removed.
bool SocketFileRename(const std::string& from, const std::string& to);
void SocketFileRemove(const std::string& path);

}  // namespace torvanix
