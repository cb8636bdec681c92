// The caller at the name prompt: the subnegotiation gate and libtelnet
// (for a telnet caller), the board's prompt, and the caps on what is kept
// for him.
#include "server/prompt.h"

#include <utility>

namespace torvanix {

namespace {

constexpr uint8_t Iac = 255;
constexpr uint8_t Sb = 250;
constexpr uint8_t Se = 240;
constexpr uint8_t Will = 251;
constexpr uint8_t Dont = 254;

// The state after IAC and this byte, outside a subnegotiation.
GateState AfterIac(uint8_t byte) {
  if (byte == Sb) return GateState::Sub;
  if (byte >= Will && byte <= Dont) return GateState::Option;
  return GateState::Data;
}

// A byte inside a subnegotiation: held, and the whole passed at its IAC SE;
// past the cap the held bytes go and the rest is dropped up to IAC SE.
void SubTake(ServeGate& gate, uint8_t byte, std::string& pass) {
  gate.Held += static_cast<char>(byte);
  const bool afterIac = gate.State == GateState::SubIac;
  if (afterIac && byte == Se) {
    pass += gate.Held;
    gate.Held.clear();
    gate.State = GateState::Data;
    return;
  }
  gate.State = !afterIac && byte == Iac ? GateState::SubIac : GateState::Sub;
  if (gate.Held.size() <= ServeSubnegotiationCap) return;
  gate.Held.clear();
  gate.Held.shrink_to_fit();
  ++gate.Dropped;
  gate.State = gate.State == GateState::SubIac ? GateState::DropIac : GateState::Drop;
}

void DropTake(ServeGate& gate, uint8_t byte) {
  const bool afterIac = gate.State == GateState::DropIac;
  if (afterIac && byte == Se) {
    gate.State = GateState::Data;
  } else {
    gate.State = !afterIac && byte == Iac ? GateState::DropIac : GateState::Drop;
  }
}

void OnTelnetEvent(telnet_t*, telnet_event_t* event, void* user) {
  ServePrompt& prompt = *static_cast<ServePrompt*>(user);
  if (event->type == TELNET_EV_DATA) prompt.Data.append(event->data.buffer, event->data.size);
  if (event->type == TELNET_EV_SEND) prompt.Owed.append(event->data.buffer, event->data.size);
  if (event->type == TELNET_EV_ERROR) prompt.Fault = PromptFault::TelnetError;
}

void Send(ServePrompt& prompt, const std::string& text) {
  if (text.empty()) return;
  if (prompt.Telnet == nullptr) {
    prompt.Owed += text;
  } else {
    telnet_send(prompt.Telnet, text.data(), text.size());
  }
}

// The options the door's line agrees to, offered first so that the caller's
// terminal goes over to them (a client waits for the far end's WILL ECHO
// before it stops echoing and sends each key as it is typed).
void OfferOptions(ServePrompt& prompt) {
  for (const telnet_telopt_t* option = TelnetOptions; option->telopt >= 0; ++option) {
    if (option->us == TELNET_WILL) telnet_negotiate(prompt.Telnet, TELNET_WILL, option->telopt);
    if (option->him == TELNET_DO) telnet_negotiate(prompt.Telnet, TELNET_DO, option->telopt);
  }
}

// One byte through the gate and the protocol; its data through the board's
// prompt.
void TakeByte(ServePrompt& prompt, uint8_t byte) {
  if (prompt.Telnet == nullptr) {
    prompt.Data += static_cast<char>(byte);
  } else {
    std::string pass;
    GateTake(prompt.Gate, byte, pass);
    if (!pass.empty()) telnet_recv(prompt.Telnet, pass.data(), pass.size());
  }
  for (const char c : std::exchange(prompt.Data, "")) {
    if (prompt.Typing.Done) break;
    Send(prompt, prompt.Board->Key(prompt.Typing, static_cast<uint8_t>(c)));
  }
  if (prompt.Typing.Done) prompt.Tail = prompt.Typing.Last == '\r';
}

void CheckCaps(ServePrompt& prompt) {
  if (prompt.Fault != PromptFault::None) return;
  if (prompt.Owed.size() > ServeOwedCap) prompt.Fault = PromptFault::OwedTooMuch;
  if (prompt.Taken > ServePromptBytesCap) prompt.Fault = PromptFault::SentTooMuch;
}

}  // namespace

void GateTake(ServeGate& gate, uint8_t byte, std::string& pass) {
  switch (gate.State) {
    case GateState::Data:
      if (byte == Iac) gate.State = GateState::Iac;
      if (byte != Iac) pass += static_cast<char>(byte);
      return;
    case GateState::Iac:
      gate.State = AfterIac(byte);
      if (gate.State == GateState::Sub) {
        gate.Held = {static_cast<char>(Iac), static_cast<char>(Sb)};
        return;
      }
      pass += {static_cast<char>(Iac), static_cast<char>(byte)};
      return;
    case GateState::Option:
      gate.State = GateState::Data;
      pass += static_cast<char>(byte);
      return;
    case GateState::Sub:
    case GateState::SubIac:
      SubTake(gate, byte, pass);
      return;
    case GateState::Drop:
    case GateState::DropIac:
      DropTake(gate, byte);
      return;
  }
}

bool PromptOpen(ServePrompt& prompt, const ServeBoard& board, bool telnet) {
  prompt.Board = &board;
  if (telnet) {
    prompt.Telnet = telnet_init(TelnetOptions, OnTelnetEvent, 0, &prompt);
    if (prompt.Telnet == nullptr) return false;
    OfferOptions(prompt);
  }
  Send(prompt, board.Greeting());
  return true;
}

size_t PromptTake(ServePrompt& prompt, std::string_view bytes) {
  size_t used = 0;
  for (; used < bytes.size() && prompt.Fault == PromptFault::None; ++used) {
    const auto byte = static_cast<uint8_t>(bytes[used]);
    if (prompt.Typing.Done) {
      if (!prompt.Tail) break;
      prompt.Tail = false;
      if (byte != '\n' && byte != '\0') break;
      continue;
    }
    ++prompt.Taken;
    TakeByte(prompt, byte);
    CheckCaps(prompt);
  }
  return used;
}

void PromptSent(ServePrompt& prompt, size_t n) {
  prompt.Owed.erase(0, n);
  if (prompt.Owed.empty()) prompt.Owed.shrink_to_fit();
}

void PromptClose(ServePrompt& prompt) {
  if (prompt.Telnet != nullptr) telnet_free(prompt.Telnet);
  prompt.Telnet = nullptr;
}

}  // namespace torvanix
