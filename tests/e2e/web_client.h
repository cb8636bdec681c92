// The client side of the door server's web port for the tests and the
// benchmarks: a connection, the WebSocket upgrade asked for, and frames
// built as a client must send them (masked), byte for byte by hand, so that
// the server's library meets what any client could send.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace torvanix::test {

inline constexpr uint8_t Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA, Continuation = 0x0;

inline int ConnectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline constexpr char Mask[4] = {'\x5a', '\x17', '\x3c', '\x71'};

// A client frame's header: its length in the shortest form, then its mask.
inline std::string FrameStart(uint8_t opcode, size_t n, bool fin = true) {
  std::string frame(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  if (n < 126) {
    frame += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += {static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xff);
  }
  frame.append(Mask, 4);
  return frame;
}

// A frame as a client must send it: masked.
inline std::string ClientFrame(uint8_t opcode, const std::string& payload, bool fin = true) {
  std::string frame = FrameStart(opcode, payload.size(), fin);
  for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ Mask[i % 4]);
  return frame;
}

inline std::string Upgrade(int port, const std::string& path, const std::string& origin) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: torvanix\r\n";
  if (!origin.empty()) request += "Origin: " + origin + "\r\n";
  return request + "\r\n";
}

// One whole frame the server sent, taken off the front of raw: its opcode
// and payload (the server's frames are not masked); false while raw holds
// less than a frame.
inline bool TakeServerFrame(std::string& raw, uint8_t& opcode, std::string& payload) {
  if (raw.size() < 2) return false;
  opcode = static_cast<uint8_t>(raw[0]) & 0x0f;
  size_t length = static_cast<uint8_t>(raw[1]) & 0x7f, at = 2;
  const size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (raw.size() < at + extra) return false;
  if (extra > 0) length = 0;
  for (size_t i = 0; i < extra; ++i) length = length << 8 | static_cast<uint8_t>(raw[at++]);
  if (raw.size() < at + length) return false;
  payload = raw.substr(at, length);
  raw.erase(0, at + length);
  return true;
}

}  // namespace torvanix::test
