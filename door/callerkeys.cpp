// The caller's keys: the bytes of the caller's line turned into the keys the
// prompts take. Today's terminals send Enter as CR, CR LF, CR NUL or LF, and
// arrow and function keys as escape sequences; a paste arrives as one burst.
#include "door/callerkeys.h"

#include <limits>

#include "door/charset.h"
#include "door/door.h"
#include "drivers/clock.h"
#include "drivers/port.h"

namespace torvanix {

namespace {

constexpr char Esc = 27;
constexpr char Cr = 13;
// An ESC not followed by more within this time is the ESC key.
constexpr double EscapeWait = 0.25;

// One character of the line in CP437: a UTF-8 caller's character decoded,
// what the page has not dropped.
bool TakeLineChar(char& byte) {
  while (PortAvailable() != 0) {
    byte = static_cast<char>(PortGetByte());
    if (Call.Charset != CallerCharset::Utf8 || Utf8KeyByte(CallerKeys.Utf8Partial, byte)) {
      return true;
    }
  }
  return false;
}

bool ReadCallerByte(char& byte) {
  CallerKeysState& keys = CallerKeys;
  keys.LastFromHeld = !keys.Held.empty();
  if (keys.LastFromHeld) {
    byte = keys.Held[0];
    keys.Held.erase(0, 1);
    return true;
  }
  return SendingToCaller() && TakeLineChar(byte);
}

void PutBack(char byte) {
  CallerKeys.Held.insert(0, 1, byte);
}

// OSC, DCS and their kind: a string a terminal sends (a title, a report),
// never keys.
bool IsStringOpener(char byte) {
  return byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_';
}

// One more byte of a string begun: it ends at BEL or ESC backslash, and at a
// CR (the Enter a caller types after an ESC and a bracket), which is put
// back. Only the opener and the last byte are kept.
bool ContinueString(char byte) {
  std::string& partial = CallerKeys.Partial;
  const bool terminated =
      byte == '\a' || (partial.size() > 2 && partial.back() == Esc && byte == '\\');
  partial.resize(2);
  if (byte == Cr) PutBack(byte);
  if (terminated || byte == Cr) {
    partial.clear();
  } else {
    partial += byte;
  }
  return false;
}

// One more byte of the escape sequence begun; false while it goes on. A
// sequence or string that ends, or breaks off, is dropped; ESC and another
// byte are the ESC key and that byte.
bool ContinueEscape(char byte, std::string& key) {
  std::string& partial = CallerKeys.Partial;
  if (partial.size() >= 2 && IsStringOpener(partial[1])) return ContinueString(byte);
  partial += byte;
  if (partial.size() == 2 && IsStringOpener(byte)) return false;
  if (partial.size() == 2 && byte != '[' && byte != 'O') {
    partial.clear();
    PutBack(byte);
    key = std::string(1, Esc);
    return true;
  }
  if (partial.size() == 2) return false;
  const bool ends = partial[1] == 'O' || (byte >= 0x40 && byte <= 0x7E);
  const bool goesOn = byte >= 0x20 && byte <= 0x3F;
  if (!ends && goesOn) return false;
  if (!ends) PutBack(byte);
  partial.clear();
  return false;
}

// An escape sequence waiting for its next byte; the ESC alone once the
// caller has sent nothing more for a moment.
bool EscapeTimedOut(std::string& key) {
  if (ClockNow() < LoneEscapeDue()) return false;
  CallerKeys.Partial.clear();
  key = std::string(1, Esc);
  return true;
}

// Turns one byte into a key; false when the byte is part of something else.
bool KeyOfByte(char byte, std::string& key) {
  CallerKeysState& keys = CallerKeys;
  if (keys.AfterCr && (byte == '\n' || byte == '\0')) {
    keys.AfterCr = false;
    return false;
  }
  keys.AfterCr = byte == Cr;
  if (byte == Esc) {
    keys.Partial = std::string(1, Esc);
    keys.PartialSince = ClockNow();
    return false;
  }
  key = std::string(1, byte == '\n' ? Cr : byte);
  return true;
}

}  // namespace

std::string TakeCallerKey() {
  std::string key;
  if (!CallerKeys.Ready.empty()) {
    key = CallerKeys.Ready.substr(0, 1);
    CallerKeys.Ready.erase(0, 1);
    CallerKeys.LastFromHeld = false;
    return key;
  }
  char byte = 0;
  for (;;) {
    if (!ReadCallerByte(byte)) {
      EscapeTimedOut(key);
      return key;
    }
    const bool done = CallerKeys.Partial.empty() ? KeyOfByte(byte, key) : ContinueEscape(byte, key);
    if (done) return key;
  }
}

std::string TakeCallerBurst() {
  std::string burst;
  for (std::string key = TakeCallerKey(); !key.empty(); key = TakeCallerKey()) {
    if (key[0] == Cr) {
      if (burst.empty()) return key;
      CallerKeys.Ready.insert(0, key);
      break;
    }
    burst += key;
  }
  return burst;
}

void HoldCallerBytes() {
  CallerKeysState& keys = CallerKeys;
  keys.Held += keys.Ready;
  keys.Ready.clear();
  for (char byte = 0; SendingToCaller() && TakeLineChar(byte);) keys.Held += byte;
}

void HoldLineBytes(std::string_view bytes) {
  for (char byte : bytes) {
    if (Call.Charset != CallerCharset::Utf8 || Utf8KeyByte(CallerKeys.Utf8Partial, byte)) {
      CallerKeys.Held += byte;
    }
  }
}

void FlushCallerKeys() {
  PortFlush();
  CallerKeys.Ready.clear();
  CallerKeys.Utf8Partial.clear();
}

// A key and the Enter after it in one burst answer a key prompt with the
// key; what follows the Enter waits for the next prompt. Another key read
// ahead goes back where it came from.
void DropEnterAfter() {
  const std::string next = TakeCallerKey();
  if (next.empty()) return;
  if (next[0] == Cr) return HoldCallerBytes();
  std::string& back = CallerKeys.LastFromHeld ? CallerKeys.Held : CallerKeys.Ready;
  back.insert(0, next);
}

double LoneEscapeDue() {
  if (CallerKeys.Partial != std::string(1, Esc)) return std::numeric_limits<double>::infinity();
  return CallerKeys.PartialSince + EscapeWait;
}

}  // namespace torvanix
