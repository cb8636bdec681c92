// Golden screens: screen memory compared with a file under
// tests/fixtures/screens/, written so a reader can review it in a diff: each
// of the 25 rows as its text between bars (CP437 shown as its glyphs), then
// its attributes as runs of hex values. `make screens` writes the files
// anew from what the door shows (TORVANIX_UPDATE_SCREENS=1).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "drivers/screen.h"

namespace torvanix::test {

// The screen file's text of a screen.
std::string ScreenFileText(const ScreenMemory& screen);
// Whether the screen is the one in <name>.screen; the rows that differ
// are printed when it is not.
::testing::AssertionResult MatchesScreenFile(const ScreenMemory& screen, const std::string& name);

// The lines that differ between two screen files' texts, each named by its
// row and shown as expected then actual; empty when they agree.
std::string LineDiff(const std::string& expected, const std::string& actual);

}  // namespace torvanix::test

#define EXPECT_SCREEN(screen, name) EXPECT_TRUE(::torvanix::test::MatchesScreenFile(screen, name))
