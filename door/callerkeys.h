// The caller's keys on their way from the line to the prompts: Enter in
// every form it arrives, escape sequences dropped, a burst split at its
// Enter with the rest kept for the next prompt.
#pragma once

#include <string>
#include <string_view>

namespace torvanix {

// The caller's next whole key, "" when none has come: CR, CR LF, CR NUL and
// a lone LF are each one Enter ("\r"); an escape sequence (an arrow or a
// function key) is no key and is dropped whole, also when it arrives split;
// an ESC that nothing follows for a moment is ESC.
std::string TakeCallerKey();
// The caller's keys waiting now, up to an Enter, as one text (a paste is
// taken whole); "\r" alone when the Enter comes first. The Enter after a
// text is left for the next take.
std::string TakeCallerBurst();
// What the caller sent after an Enter waits for the next prompt: it is kept
// past the flush with which a line prompt drops stray bytes.
void HoldCallerBytes();
// Bytes of the caller's line read elsewhere (around the terminal's answer
// to the character-set probe), kept for the next prompt as if just read.
void HoldLineBytes(std::string_view bytes);
// The line prompt's flush: stray bytes are dropped, held ones kept.
void FlushCallerKeys();
// After a caller's key taken by a key prompt: an Enter that came with it in
// the same burst is taken too.
void DropEnterAfter();
// When a lone ESC waiting now becomes the ESC key; infinity when none waits.
double LoneEscapeDue();

}  // namespace torvanix
