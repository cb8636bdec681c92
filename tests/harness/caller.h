// The caller's terminal for in-process tests: the bytes the door sent to the
// caller rendered through libvterm as an xterm-family terminal shows them
// (CP437 glyphs as Unicode, a clear that does not home the cursor), read
// back as screen cells, so a test can check that the caller sees what the
// console shows.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "drivers/screen.h"

namespace torvanix::test {

// The rows of the text window both screens share.
inline constexpr int SharedRows = 23;

// The caller's screen after the bytes, on a terminal of `rows` rows (24 is
// the usual default), as cells of CP437 characters and PC attributes.
ScreenMemory RenderCaller(const std::string& bytes, int rows = 24);

// Whether rows 1 to 23 of the caller's screen after `sent` hold the same
// characters as screen memory's, and with `colours` the same attributes;
// the rows that differ are printed when they do not.
::testing::AssertionResult CallerSeesTheScreen(const std::string& sent, bool colours = true,
                                               int rows = 24);

}  // namespace torvanix::test
