// The caller's character set. The door's texts, records and logs are CP437;
// an ANSI caller gets them as CP437 byte for byte (BBS terminals draw every
// byte) or as UTF-8, each byte the glyph the console shows, so that no
// control byte but CR, LF, BS and escape sequences reaches a terminal that
// would act on it. A UTF-8 caller's keys come back as CP437 where the page
// has the character. CHARSET=AUTO asks the terminal before the first screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/door.h"

namespace torvanix {

// How long the probe waits for the terminal's cursor report: a terminal that
// answers does so within a round trip; one that never does costs this once.
inline constexpr double CharsetProbeSeconds = 1.0;

// CP437 bytes as the caller's set wants them: unchanged for CP437, else each
// byte outside an escape sequence and other than CR, LF and BS as the UTF-8
// of its glyph.
std::string InCallerCharset(std::string_view bytes, CallerCharset charset, SequenceScan& scan);

// The length of the UTF-8 sequence a byte begins; 0 when it begins none.
size_t Utf8SequenceLength(uint8_t lead);
// The CP437 byte of a whole UTF-8 sequence when the page has the character
// as a printable one; -1 for a malformed sequence or a character it lacks.
int Utf8ToCp437(std::string_view whole);

// One byte of a UTF-8 caller's line: true with `byte` replaced by the CP437
// character once a character is complete and the page has it as a key (a
// printable character, or a plain ASCII control). A character the page has
// not, a malformed sequence and the bytes of one begun and broken off are
// dropped; `partial` keeps a sequence split over reads.
bool Utf8KeyByte(std::string& partial, char& byte);

// The column in a cursor position report "ESC [ row ; column R" at the front
// of bytes: 0 while the report may still be arriving, -1 when the bytes are
// no report; `length` is how many bytes the report took.
int CursorReportColumn(std::string_view bytes, size_t& length);

// Sets Call.Charset from CHARSET (CP437, UTF-8 or AUTO; missing is CP437)
// for an ANSI caller on the line; AUTO asks the terminal. Keys the caller
// typed around the answer wait for the first prompt.
void ChooseCallerCharset();

}  // namespace torvanix
