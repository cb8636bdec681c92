// The telnet line (TELNET:n): an inherited socket on which the board still
// speaks telnet. libtelnet takes commands and sub-negotiations out of what
// the caller sends, answers the caller's negotiation and doubles byte 255 on
// the way out; reception and writing are the shared descriptor line's. A
// stream that breaks the protocol ends the line as carrier loss, with the
// error kept as the line's fault; so does a caller who sends negotiation and
// never reads the answers, once more of them are owed than TelnetMostOwed.
#include <fcntl.h>
#include <libtelnet.h>

#include <cerrno>

#include <mutex>
#include <string>

#include "drivers/line.h"
#include "drivers/process.h"
#include "drivers/telnet.h"

namespace torvanix {

// What the door agrees to: binary both ways, no go-ahead both ways, and it
// echoes the caller's keys itself. Every other option is refused.
const telnet_telopt_t TelnetOptions[] = {{TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                         {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                         {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
                                         {-1, 0, 0}};

namespace {

constexpr unsigned char Iac = TELNET_IAC;
// The answers owed to a caller who does not read them are kept up to this
// many bytes; past it the caller is taken as gone. A caller's terminal that
// reads owes next to nothing: its negotiation is a few dozen bytes.
constexpr size_t TelnetMostOwed = 16384;

// The receive thread (negotiation answers) and the door's thread (its texts)
// both write: the protocol state and the bytes owed to the line are used
// under the one lock.
struct TelnetState {
  std::mutex Lock;
  telnet_t* Telnet = nullptr;
  int Fd = -1;
  void (*Receive)(uint8_t) = nullptr;
  std::string Data;     // data bytes the last input gave, for the driver
  std::string Escaped;  // what libtelnet gave to send for the last call
  std::string Owed;     // bytes that must reach the line before any new ones
  // The protocol error that ended the line; once set, nothing more the
  // caller sends is read.
  std::string Fault;
  // The door's 255 whose second IAC is in Owed; when the driver offers it
  // again, it is taken without being sent twice. Another writer's bytes (the
  // receive routine's XOFF) may come first: they leave it owed.
  bool PairOwed = false;
};

// Never destroyed, like the descriptor line it sits on.
TelnetState& Telnet = *new TelnetState;

// libtelnet's errors end the line, and so do its warnings: each says the
// caller's stream broke the protocol (a subnegotiation too long for its
// buffer, a malformed one, a stray byte after IAC inside one), and after a
// subnegotiation too long it reads the rest of it as data, which would
// reach the door as keys. Its warnings carry no dependable error code to
// tell them apart, and a caller's terminal gives none of them.
bool IsProtocolFault(const telnet_event_t& event) {
  return event.type == TELNET_EV_ERROR || event.type == TELNET_EV_WARNING;
}

void OnTelnetEvent(telnet_t*, telnet_event_t* event, void*) {
  if (event->type == TELNET_EV_DATA) {
    Telnet.Data.append(event->data.buffer, event->data.size);
  } else if (event->type == TELNET_EV_SEND) {
    Telnet.Escaped.append(event->data.buffer, event->data.size);
  } else if (IsProtocolFault(*event) && Telnet.Fault.empty()) {
    Telnet.Fault = std::string("telnet protocol error: ") + event->error.msg;
  }
}

// Hands the owed bytes to the line without waiting: 1 when none are left, 0
// when some still wait, -1 when the line is gone (and they with it).
int FlushOwed() {
  while (!Telnet.Owed.empty()) {
    const int n = FdLineWrite(reinterpret_cast<const uint8_t*>(Telnet.Owed.data()),
                              static_cast<int>(Telnet.Owed.size()));
    if (n < 0) {
      Telnet.Owed.clear();
      Telnet.PairOwed = false;
      return -1;
    }
    if (n == 0) return 0;
    Telnet.Owed.erase(0, static_cast<size_t>(n));
  }
  return 1;
}

// How many of the door's bytes the line took when it took `written` bytes of
// their escaped form. A 255 of which only the first IAC went out is not
// taken yet: its second IAC is owed, and the 255 counts as taken once that
// went out too, so the driver goes on offering it until the pair is whole.
int BytesTaken(const uint8_t* bytes, int count, int written) {
  int taken = 0;
  int used = 0;
  while (taken < count) {
    const int cost = bytes[taken] == Iac ? 2 : 1;
    if (used + cost > written) break;
    used += cost;
    ++taken;
  }
  if (used < written) {
    Telnet.Owed.assign(1, static_cast<char>(Iac));
    Telnet.PairOwed = true;
  }
  return taken;
}

// The receive routine on the descriptor line: each byte goes through the
// protocol; answers to the caller's negotiation are sent at once, and the
// data bytes reach the driver outside the lock, since the driver's receive
// routine may itself write (its XOFF). A protocol error loses the line:
// neither the byte that broke it nor any after it reaches the driver.
void ReceiveTelnetByte(uint8_t byte) {
  std::string data;
  {
    const std::lock_guard<std::mutex> hold(Telnet.Lock);
    if (!Telnet.Fault.empty()) return;
    const char c = static_cast<char>(byte);
    telnet_recv(Telnet.Telnet, &c, 1);
    Telnet.Owed += Telnet.Escaped;
    Telnet.Escaped.clear();
    FlushOwed();
    if (Telnet.Owed.size() > TelnetMostOwed && Telnet.Fault.empty()) {
      Telnet.Fault = "telnet answers owed past " + std::to_string(TelnetMostOwed) +
                     " bytes: the caller reads none";
      std::string().swap(Telnet.Owed);
      Telnet.PairOwed = false;
    }
    if (!Telnet.Fault.empty()) {
      Telnet.Data.clear();
      FdLineDrop();
      return;
    }
    data.swap(Telnet.Data);
  }
  for (char c : data) Telnet.Receive(static_cast<uint8_t>(c));
}

void TelnetOpen(const LineSettings& settings) {
  const int fd = LineTelnetDescriptorNumber(settings.Device);
  if (fd < 0) RaiseRunTimeError(ErrorCode::BadFileNumber);
  if (fcntl(fd, F_GETFD) < 0) RaiseRunTimeError(ErrorCode::BadFileNumber, errno, settings.Device);
  FdLineStop();  // no receive thread of an earlier open may still use the state
  {
    const std::lock_guard<std::mutex> hold(Telnet.Lock);
    if (Telnet.Telnet != nullptr) telnet_free(Telnet.Telnet);
    Telnet.Telnet = telnet_init(TelnetOptions, OnTelnetEvent, 0, nullptr);
    if (Telnet.Telnet == nullptr) RaiseRunTimeError(ErrorCode::DeviceIo);
    Telnet.Fd = fd;
    Telnet.Receive = settings.Receive;
    Telnet.Data.clear();
    Telnet.Escaped.clear();
    Telnet.Owed.clear();
    Telnet.PairOwed = false;
    Telnet.Fault.clear();
  }
  FdLineStart(fd, fd, false, ReceiveTelnetByte, settings.Room);
}

// Takes what it can of the door's bytes without waiting; bytes owed from
// before go first, and while any are left nothing new is taken.
int TelnetWrite(const uint8_t* bytes, int count) {
  const std::lock_guard<std::mutex> hold(Telnet.Lock);
  const int owed = FlushOwed();
  if (owed <= 0) return owed;
  if (count <= 0) return 0;
  if (Telnet.PairOwed && bytes[0] == Iac) {
    Telnet.PairOwed = false;
    return 1;
  }
  Telnet.Escaped.clear();
  telnet_send(Telnet.Telnet, reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
  const int written = FdLineWrite(reinterpret_cast<const uint8_t*>(Telnet.Escaped.data()),
                                  static_cast<int>(Telnet.Escaped.size()));
  Telnet.Escaped.clear();
  if (written < 0) return -1;
  return BytesTaken(bytes, count, written);
}

// Reception stops; the protocol state stays for the last texts after it.
void TelnetClose() {
  FdLineStop();
}

bool TelnetCarrierLost() {
  return FdLineLost();
}

bool TelnetClearToSend() {
  return true;
}

void TelnetRequestToSend(bool) {}

int TelnetDescriptor() {
  return Telnet.Fd;
}

std::string TelnetFault() {
  const std::lock_guard<std::mutex> hold(Telnet.Lock);
  return Telnet.Fault;
}

}  // namespace

const LineOps TelnetLine = {TelnetOpen,        TelnetWrite,       FdLineWaitWritable,
                            TelnetCarrierLost, TelnetClearToSend, TelnetRequestToSend,
                            TelnetClose,       TelnetDescriptor,  FdLineWakeDescriptor,
                            FdLineTakeWakeUps, FdLineWaitChange,  TelnetFault};

int LineTelnetDescriptorNumber(std::string_view device) {
  if (device.substr(0, 7) != "TELNET:") return -1;
  return LineDescriptorNumber("FD:" + std::string(device.substr(7)));
}

}  // namespace torvanix
