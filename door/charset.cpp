// The caller's character set: the translation of what is sent, the decoding
// of a UTF-8 caller's keys, and the probe that asks a terminal which set it
// speaks.
#include "door/charset.h"

#include "door/callerkeys.h"
#include "drivers/clock.h"
#include "drivers/cp437.h"
#include "drivers/idle.h"
#include "drivers/port.h"

namespace torvanix {

namespace {

constexpr char Esc = 27;

// The bytes that keep their meaning for every terminal.
bool PassesAsIs(uint8_t byte) {
  return (byte >= 0x20 && byte < 0x7f) || byte == '\r' || byte == '\n' || byte == '\b';
}

// One byte of the text to send, in or out of an escape sequence.
void TranslateByte(uint8_t byte, SequenceScan& scan, std::string& out) {
  if (scan == SequenceScan::Text && byte != Esc) {
    out += PassesAsIs(byte) ? std::string(1, static_cast<char>(byte)) : Cp437Glyph(byte);
    return;
  }
  out += static_cast<char>(byte);
  if (byte == Esc) {
    scan = SequenceScan::AfterEscape;
  } else if (scan == SequenceScan::AfterEscape) {
    scan = byte == '[' ? SequenceScan::InCsi : SequenceScan::Text;
  } else if (byte >= 0x40 && byte <= 0x7e) {
    scan = SequenceScan::Text;  // the final byte of a control sequence
  }
}

// The character of a whole sequence, or -1 for an overlong form, a
// surrogate or a character past the last.
long DecodeSequence(std::string_view bytes) {
  constexpr uint8_t LeadBits[] = {0, 0, 0x1f, 0x0f, 0x07};
  constexpr long Least[] = {0, 0, 0x80, 0x800, 0x10000};
  long c = static_cast<uint8_t>(bytes[0]) & LeadBits[bytes.size()];
  for (size_t i = 1; i < bytes.size(); ++i) c = (c << 6) | (static_cast<uint8_t>(bytes[i]) & 0x3f);
  if (c < Least[bytes.size()] || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) return -1;
  return c;
}

constexpr char ProbeGlyph[] = "\xe2\x94\x80";  // one column to UTF-8, three bytes to others
constexpr int ProbeStartColumn = 1;

// Finds the terminal's report in what came; the bytes around it are the
// caller's. 0 while no report has come whole.
int TakeReport(std::string& got) {
  for (size_t at = got.find(Esc); at != std::string::npos; at = got.find(Esc, at + 1)) {
    size_t length = 0;
    const int column = CursorReportColumn(std::string_view(got).substr(at), length);
    if (column == 0) return 0;
    if (column < 0) continue;
    got.erase(at, length);
    return column;
  }
  return 0;
}

// Prints the probe's glyph at the line's first column, asks where the
// cursor went, and wipes the glyph; the column the report gives, 0 for none.
int AskCursorColumn(std::string& got) {
  PortSend(std::string("\r") + ProbeGlyph + Esc + "[6n");
  const double end = ClockNow() + CharsetProbeSeconds;
  int column = 0;
  while (column == 0 && ClockNow() < end && !PortCarrierLost()) {
    while (PortAvailable() != 0) got += static_cast<char>(PortGetByte());
    column = TakeReport(got);
    if (column == 0) IdleWaitForInput(end - ClockNow());
  }
  PortSend("\r   \r");
  return column;
}

}  // namespace

size_t Utf8SequenceLength(uint8_t lead) {
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

int Utf8ToCp437(std::string_view whole) {
  if (whole.empty() || whole.size() != Utf8SequenceLength(static_cast<uint8_t>(whole[0])))
    return -1;
  const long c = DecodeSequence(whole);
  const int cp437 = c < 0 ? -1 : UnicodeToCp437(static_cast<char32_t>(c));
  return cp437 < 0x20 || cp437 == 0x7f ? -1 : cp437;
}

std::string InCallerCharset(std::string_view bytes, CallerCharset charset, SequenceScan& scan) {
  if (charset == CallerCharset::Cp437) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char byte : bytes) TranslateByte(static_cast<uint8_t>(byte), scan, out);
  return out;
}

bool Utf8KeyByte(std::string& partial, char& byte) {
  const auto b = static_cast<uint8_t>(byte);
  if (!partial.empty() && (b & 0xc0) == 0x80) {
    partial += byte;
    if (partial.size() < Utf8SequenceLength(static_cast<uint8_t>(partial[0]))) return false;
    const int cp437 = Utf8ToCp437(partial);
    partial.clear();
    if (cp437 < 0) return false;
    byte = static_cast<char>(cp437);
    return true;
  }
  partial.clear();  // a sequence broken off, if one was begun
  if (b < 0x80) return true;
  if (Utf8SequenceLength(b) != 0) partial = std::string(1, byte);
  return false;
}

int CursorReportColumn(std::string_view bytes, size_t& length) {
  constexpr std::string_view Opening = "\x1b[";
  if (bytes.substr(0, Opening.size()) != Opening.substr(0, bytes.size())) return -1;
  bool sawSeparator = false;
  int column = 0;
  for (size_t i = Opening.size(); i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c >= '0' && c <= '9') {
      if (sawSeparator && column < 1000) column = column * 10 + (c - '0');
    } else if (c == ';' && !sawSeparator) {
      sawSeparator = true;
    } else if (c == 'R' && sawSeparator && column > 0) {
      length = i + 1;
      return column;
    } else {
      return -1;
    }
  }
  return 0;
}

void ChooseCallerCharset() {
  Call.Charset = CallerCharset::Cp437;
  if (!SendingToCaller() || !CallerHasAnsi()) return;
  if (Config.Charset == "UTF-8" || Config.Charset == "UTF8") Call.Charset = CallerCharset::Utf8;
  if (Config.Charset != "AUTO") return;
  std::string got;
  if (AskCursorColumn(got) - ProbeStartColumn == 1) Call.Charset = CallerCharset::Utf8;
  HoldLineBytes(got);
}

}  // namespace torvanix
