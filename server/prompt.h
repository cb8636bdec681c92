// A caller at the name prompt, apart from his socket: the telnet spoken
// with him (his subnegotiations held whole, or dropped whole past their
// cap), or none for a web caller, whose bytes are all data; the board's
// prompt fed his data bytes, and the bytes owed to him; every one of them
// capped, so that no caller can make the server keep
// more than a few kilobytes for him.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/telnet.h"
#include "server/serve.h"

namespace torvanix {

// The caps of a caller at the prompt.
inline constexpr size_t ServeSubnegotiationCap = 512;  // one IAC SB ... IAC SE
inline constexpr size_t ServeOwedCap = 4096;           // bytes owed to him, unsent
inline constexpr size_t ServePromptBytesCap = 16384;   // bytes he may send before his name

// Where the gate stands in the caller's telnet.
enum class GateState { Data, Iac, Option, Sub, SubIac, Drop, DropIac };

// The gate in front of libtelnet: a subnegotiation is held until its IAC SE
// and passed on whole, and one longer than its cap is dropped whole, up to
// its IAC SE, so none of its bytes can become data.
struct ServeGate {
  GateState State = GateState::Data;
  std::string Held;
  int Dropped = 0;  // subnegotiations dropped
};

// The bytes for libtelnet that one byte from the caller makes.
void GateTake(ServeGate& gate, uint8_t byte, std::string& pass);

// Why the server lets a caller at the prompt go.
enum class PromptFault { None, HungUp, TelnetError, OwedTooMuch, SentTooMuch };

struct ServePrompt {
  const ServeBoard* Board = nullptr;
  telnet_t* Telnet = nullptr;
  ServeGate Gate;
  ServeTyping Typing;
  std::string Data;   // data bytes libtelnet took out of the last byte
  std::string Owed;   // bytes owed to the caller
  size_t Taken = 0;   // bytes taken from him so far
  bool Tail = false;  // the name ended with CR: an LF or NUL after it is ours
  PromptFault Fault = PromptFault::None;
};

// The telnet options offered (with telnet) and the greeting owed; false
// when libtelnet cannot start.
bool PromptOpen(ServePrompt& prompt, const ServeBoard& board, bool telnet = true);
// Takes bytes the caller sent, up to the end of his name (with the LF or NUL
// after its CR): how many it took. The rest is the door's.
size_t PromptTake(ServePrompt& prompt, std::string_view bytes);
// The name is whole and no byte of its Enter is still to come.
inline bool PromptDone(const ServePrompt& prompt) {
  return prompt.Typing.Done && !prompt.Tail;
}
// n of the owed bytes went out.
void PromptSent(ServePrompt& prompt, size_t n);
void PromptClose(ServePrompt& prompt);

}  // namespace torvanix
