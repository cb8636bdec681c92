// The screen files: writing a screen's text, reading it back, and the diff.
#include "tests/harness/screens.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "drivers/cp437.h"
#include "tests/harness/harness.h"

namespace torvanix::test {

namespace {

// Turns screen memory into text of two lines a row, characters then attributes, and compares that
// text with a stored one. MatchesScreenFile builds the text, then either writes it to the named
// file or reads that file and hands both texts to LineDiff. LineDiff works out row numbers from
// line positions, so it and the two-line layout of ScreenFileText must change together.
std::string RowText(const ScreenMemory& screen, int row) {
  std::string text;
  for (const ScreenCell& cell : screen.Cells[row]) {
    // A zero character becomes a space, so the text line cannot tell the two apart.
    text += cell.Char == 0 ? std::string(" ") : Cp437Glyph(cell.Char);
  }
  return text;
}

// "07x80", or runs such as "70x2 7Fx1 07x77".
std::string RowAttributes(const ScreenMemory& screen, int row) {
  std::string runs;
  int column = 0;
  while (column < ScreenColumns) {
    const uint8_t attr = screen.Cells[row][column].Attr;
    // The first cell of a run matches its own attribute, so each pass moves on by at least one
    // column and the counts of a row add up to ScreenColumns.
    int count = 0;
    while (column < ScreenColumns && screen.Cells[row][column].Attr == attr) ++column, ++count;
    char run[16];
    std::snprintf(run, sizeof run, "%s%02Xx%d", runs.empty() ? "" : " ", attr, count);
    runs += run;
  }
  return runs;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line feed, and a text that ends in one gives no empty last line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ScreenFilePath(const std::string& name) {
  return FixturePath("screens/" + name + ".screen");
}

bool Updating() {
  const char* update = std::getenv("TORVANIX_UPDATE_SCREENS");
  // Just the exact value 1 turns comparing into writing.
  return update != nullptr && std::string(update) == "1";
}

}  // namespace

std::string ScreenFileText(const ScreenMemory& screen) {
  std::string text;
  for (int row = 0; row < ScreenRows; ++row) {
    char number[8];
    std::snprintf(number, sizeof number, "%2d |", row + 1);
    text += number + RowText(screen, row) + "|\n";
    text += "   " + RowAttributes(screen, row) + "\n";
  }
  return text;
}

std::string LineDiff(const std::string& expected, const std::string& actual) {
  const std::vector<std::string> want = Lines(expected), got = Lines(actual);
  std::string diff;
  for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    const std::string a = i < want.size() ? want[i] : "(none)";
    const std::string b = i < got.size() ? got[i] : "(none)";
    if (a == b) continue;
    // Line index 13 gives 13 / 2 + 1, row 7, and being odd it holds the attributes.
    const std::string part = i % 2 == 0 ? " text" : " attributes";
    diff += "@ row " + std::to_string(i / 2 + 1) + part + "\n- " + a + "\n+ " + b + "\n";
  }
  return diff;
}

::testing::AssertionResult MatchesScreenFile(const ScreenMemory& screen, const std::string& name) {
  const std::string actual = ScreenFileText(screen);
  const std::string path = ScreenFilePath(name);
  // Nothing is compared while updating, so the check passes whatever the screen shows.
  if (Updating()) {
    std::ofstream(path, std::ios::binary) << actual;
    return ::testing::AssertionSuccess();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return ::testing::AssertionFailure()
           << "no screen file " << path << " (make screens writes it); the screen:\n"
           << actual;
  }
  std::stringstream expected;
  expected << in.rdbuf();
  const std::string diff = LineDiff(expected.str(), actual);
  if (diff.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the screen differs from " << path << ":\n" << diff;
}

}  // namespace torvanix::test
