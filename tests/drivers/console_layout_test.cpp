// Where screen memory stands on terminals of every size: row for row on
// 80 x 25 and more; on a smaller one the status area keeps the bottom two
// rows, a note the top one, and the text window its last rows, or those
// from the cursor's row down when the cursor stands above them.
#include "drivers/console.h"

#include <gtest/gtest.h>

#include <vector>

namespace torvanix::test {
namespace {

struct Case {
  const char* Name;
  int Lines, Columns, CursorRow;
  int NoteRow;
  std::vector<std::pair<int, int>> Rows;  // screen row (1-based), terminal row (0-based or -1)
};

const Case Cases[] = {
    {"80 x 25", 25, 80, 1, -1, {{1, 0}, {23, 22}, {24, 23}, {25, 24}}},
    {"larger", 50, 132, 1, -1, {{1, 0}, {23, 22}, {24, 23}, {25, 24}}},
    {"80 x 24", 24, 80, 23, 0, {{1, -1}, {2, -1}, {3, 1}, {23, 21}, {24, 22}, {25, 23}}},
    {"80 x 24, the cursor on row 1", 24, 80, 1, 0, {{1, 1}, {21, 21}, {22, -1}, {24, 22}}},
    {"narrow", 25, 79, 23, 0, {{1, -1}, {2, 1}, {23, 22}, {24, 23}, {25, 24}}},
    {"20 rows", 20, 80, 23, 0, {{6, -1}, {7, 1}, {23, 17}, {24, 18}, {25, 19}}},
    {"20 rows, the cursor on row 4", 20, 80, 4, 0, {{3, -1}, {4, 1}, {20, 17}, {21, -1}}},
    {"three rows: no note", 3, 80, 23, -1, {{22, -1}, {23, 0}, {24, 1}, {25, 2}}},
    {"two rows: the status area alone", 2, 80, 1, -1, {{1, -1}, {23, -1}, {24, 0}, {25, 1}}},
};

TEST(ConsoleLayout, TheStatusAreaStaysOnEveryTerminal) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    const ConsoleLayout layout = LayoutFor(c.Lines, c.Columns, c.CursorRow);
    EXPECT_EQ(layout.NoteRow, c.NoteRow);
    for (const auto& [screenRow, terminalRow] : c.Rows) {
      EXPECT_EQ(TerminalRow(layout, screenRow), terminalRow) << "screen row " << screenRow;
    }
  }
}

}  // namespace
}  // namespace torvanix::test
