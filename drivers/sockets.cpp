// Sockets through the BSD socket calls, poll sets through poll().
#include "drivers/sockets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/pollslots.h"

namespace torvanix {

namespace {

// POSIX lets the two names have different values, so both are tested.
bool WouldWait(int err) {
  return err == EAGAIN || err == EWOULDBLOCK;
}

// The result of a send or receive without waiting, retried when a signal
// came first.
template <typename Call>
long WithoutWaiting(Call call) {
  // A count above zero is returned as it is. Zero is how recv reports that the other end closed,
  // so it becomes SocketGone, as does every error but an interruption or a would-wait. A receive
  // therefore needs room for at least one byte, or a live line would read as gone.
  for (;;) {
    const ssize_t n = call();
    if (n > 0) return static_cast<long>(n);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && WouldWait(errno) ? SocketNothingNow : SocketGone;
  }
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit too: with Linux's 108-byte sun_path, a path of 107 characters
  // passes and one of 108 is refused.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The socket file is this user's alone: a socket, mode 0600, our owner.
bool PrivateToUs(const std::string& path) {
  // lstat looks at the name itself, so a symbolic link fails the socket test whatever it points
  // to.
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  return S_ISSOCK(info.st_mode) && (info.st_mode & 07777) == 0600 && info.st_uid == geteuid();
}

int Failed(int fd, std::string& why) {
  // The text is taken before close, which may change errno.
  why = std::strerror(errno);
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

int PollWait(std::span<PollSlot> slots, int milliseconds) {
  // Entry i belongs to slot i, which is how each result finds its way back. PollNote is also given
  // poll's return value, since a timeout (0) or a failure (-1) says nothing through the entries
  // alone.
  std::vector<pollfd> fds;
  for (const PollSlot& slot : slots) fds.push_back(PollfdOf(slot));
  const int ready = poll(fds.data(), static_cast<nfds_t>(fds.size()), milliseconds);
  for (size_t i = 0; i < slots.size(); ++i) PollNote(slots[i], fds[i], ready);
  return ready;
}

long SocketSendNow(int fd, std::string_view bytes) {
  // Sending no bytes could return 0, which WithoutWaiting would report as SocketGone.
  if (bytes.empty()) return SocketNothingNow;
  // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE, and
  // MSG_DONTWAIT keeps this one call from blocking whatever mode the descriptor is in.
  return WithoutWaiting(
      [&] { return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
}

long SocketReceiveNow(int fd, char* into, size_t room) {
  return WithoutWaiting([&] { return recv(fd, into, room, MSG_DONTWAIT); });
}

long SocketPeekNow(int fd, char* into, size_t room) {
  return WithoutWaiting([&] { return recv(fd, into, room, MSG_PEEK | MSG_DONTWAIT); });
}

bool SocketSendWaiting(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Waiting relies on a blocking descriptor: on a non-blocking one a full buffer ends the loop
    // with false. After false, part of the bytes may already have gone out.
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void SocketClose(int fd) {
  if (fd >= 0) close(fd);
}

void SocketHangUp(int fd) {
  if (fd < 0) return;
  // shutdown ends the connection itself, even while another process holds a copy of the
  // descriptor; close alone would only drop this one.
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

namespace {

// The address as a socket address of its family; false when it is neither
// IPv4 nor IPv6.
bool FillInetAddress(const std::string& text, int port, sockaddr_storage& address,
                     socklen_t& length) {
  address = sockaddr_storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  // Only numeric addresses are parsed, with no name lookup. The port must lie in 0 to 65535, as
  // the cast keeps just the low 16 bits.
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) != 1) return false;
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(static_cast<uint16_t>(port));
  length = sizeof *v6;
  return true;
}

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

std::string AddressText(const sockaddr_storage& address) {
  // Starts empty, so an address inet_ntop cannot format comes back as an empty string.
  char text[INET6_ADDRSTRLEN] = "";
  const void* raw =
      address.ss_family == AF_INET6
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr)
          : &reinterpret_cast<const sockaddr_in&>(address).sin_addr;
  inet_ntop(address.ss_family, raw, text, sizeof text);
  return text;
}

}  // namespace

int SocketListen(const std::string& address, int port, int backlog, int& bound, std::string& why) {
  sockaddr_storage where{};
  socklen_t length = 0;
  if (!FillInetAddress(address, port, where, length)) {
    why = "not an IPv4 or IPv6 address";
    return -1;
  }
  const int fd = socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Failed(fd, why);
  const int on = 1;
  // Lets a restarted listener bind while old connections on the port are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Keeps an IPv6 wildcard listener off IPv4, so that an IPv4 listener can hold the same port.
  if (where.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  // getsockname overwrites the requested address with the real one: asked for port 0, the caller
  // learns through bound which port the system picked.
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), length) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
    return Failed(fd, why);
  }
  bound = PortOf(where);
  return fd;
}

int SocketAccept(int listenFd, bool nonBlocking) {
  return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0));
}

int SocketAcceptFrom(int listenFd, std::string& address) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  const int fd =
      accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) {
    address = AddressText(peer);
    return fd;
  }
  // Running out of descriptors or memory is told apart from an ordinary failure because the
  // connection can stay queued and keep the listener readable, so an immediate retry would spin.
  const bool starved = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
  return starved ? SocketOutOfDescriptors : -1;
  address = AddressText(peer);
  return fd;
}

bool SocketSetBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

int SocketAboveStandardError(int fd) {
  if (fd > STDERR_FILENO) return fd;
  // Gives the lowest free number from 3 up, so descriptor 1 might become 3. The old descriptor is
  // closed even when this fails, and the caller then gets -1.
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

int SocketListenPrivate(const std::string& path, int backlog, std::string& why) {
  sockaddr_un address{};
  if (!FillAddress(path, address)) {
    why = "the path is too long for a socket";
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failed(fd, why);
  // bind fails on a name that already exists, even a socket file nobody listens on any more.
  unlink(path.c_str());
  // The file is born with mode 0600 (0777 without 0177), leaving no moment when others could open
  // it. The mask belongs to the whole process, so it is put back straight after bind.
  const mode_t old = umask(0177);
  const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  umask(old);
  why = bound != 0 ? std::strerror(errno) : "";
  // Checked before listen, so no connection can be accepted on a socket file that fails the test.
  // From here an empty why means success so far.
  if (bound == 0 && !PrivateToUs(path)) why = "it is not the door user's alone";
  if (why.empty() && listen(fd, backlog) != 0) why = std::strerror(errno);
  if (why.empty()) return fd;
  // Only a file this call's bind created is removed.
  if (bound == 0) unlink(path.c_str());
  close(fd);
  return -1;
}

int SocketConnectLocal(const std::string& path, bool& refused) {
  refused = false;
  sockaddr_un address{};
  if (!FillAddress(path, address)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  // Refused means the socket file exists but nobody listens on it, unlike a missing file; errno is
  // read before close can change it.
  refused = errno == ECONNREFUSED;
  close(fd);
  return -1;
}

bool SocketPeerIsOwnUserOrRoot(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel supplies these credentials, recorded when the connection was made, so the peer
  // cannot choose them.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == geteuid() || peer.uid == 0;
}

bool SocketFileRename(const std::string& from, const std::string& to) {
  // A listening socket stays reachable under its new name, and a file already at that name is
  // replaced in one step.
  return rename(from.c_str(), to.c_str()) == 0;
}

void SocketFileRemove(const std::string& path) {
  unlink(path.c_str());
}

}  // namespace torvanix
