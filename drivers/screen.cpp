// Screen memory and the console print path over it.
#include "drivers/screen.h"

#include <algorithm>

namespace torvanix {

// Works on one shared Screen whose rows and columns are 1-based and drop by one only when a cell
// is indexed. ScreenPrint stores bytes at the cursor in the current colour and leaves row changes
// to LineFeed, which steps down or has ScrollWindow shift the window up. ScreenWrite goes round
// that path with a cell index of its own.
ScreenMemory Screen;

void ScreenReset() {
  Screen = ScreenMemory{};
}

uint8_t ScreenAttribute(int foreground, int background) {
  const int blink = foreground >= 16 ? 0x80 : 0;
  // Foreground 20 on background 1 gives 0x80 | 0x10 | 4 = 0x94.
  return static_cast<uint8_t>(blink | (background & 7) << 4 | (foreground & 15));
}

void ScreenSetColour(int foreground, int background) {
  Screen.Attr = ScreenAttribute(foreground, background);
}

namespace {

void BlankRow(int row, uint8_t attr) {
  for (ScreenCell& cell : Screen.Cells[row - 1]) cell = ScreenCell{' ', attr};
}

void ScrollWindow() {
  // Cells[row] is the row below the 1-based row; going top down reads each row before it is
  // overwritten.
  for (int row = Screen.WindowTop; row < Screen.WindowBottom; ++row) {
    std::copy(std::begin(Screen.Cells[row]), std::end(Screen.Cells[row]),
              std::begin(Screen.Cells[row - 1]));
  }
  BlankRow(Screen.WindowBottom, Screen.Attr);
}

void LineFeed() {
  // ScreenMoveCursor may leave the cursor below the window; a line feed there scrolls and brings
  // it back to the bottom row.
  if (Screen.CursorRow >= Screen.WindowBottom) {
    ScrollWindow();
    Screen.CursorRow = Screen.WindowBottom;
  } else {
    ++Screen.CursorRow;
  }
}

}  // namespace

void ScreenPrint(std::string_view text) {
  for (char c : text) {
    // Wrapping waits for the next character, so a full line ending on the bottom row does not
    // scroll by itself.
    if (Screen.CursorColumn > ScreenColumns) {
      Screen.CursorColumn = 1;
      LineFeed();
    }
    Screen.Cells[Screen.CursorRow - 1][Screen.CursorColumn - 1] =
        ScreenCell{static_cast<uint8_t>(c), Screen.Attr};
    ++Screen.CursorColumn;
  }
}

void ScreenNewLine() {
  Screen.CursorColumn = 1;
  LineFeed();
}

void ScreenCursorLeft() {
  // A pending wrap at 81 counts as 80, so the cursor goes to 79; column 1 stays put.
  Screen.CursorColumn = std::max(1, std::min(Screen.CursorColumn, ScreenColumns) - 1);
}

void ScreenMoveCursor(int row, int column) {
  Screen.CursorRow = std::clamp(row, 1, ScreenRows);
  Screen.CursorColumn = std::clamp(column, 1, ScreenColumns);
}

void ScreenClearWindow() {
  for (int row = Screen.WindowTop; row <= Screen.WindowBottom; ++row) BlankRow(row, Screen.Attr);
  Screen.CursorRow = Screen.WindowTop;
  Screen.CursorColumn = 1;
}

void ScreenSetWindow(int top, int bottom) {
  Screen.WindowTop = std::clamp(top, 1, ScreenRows);
  // Needs the top already clamped: 30, 10 gives a window of row 25 alone.
  Screen.WindowBottom = std::clamp(bottom, Screen.WindowTop, ScreenRows);
  Screen.CursorRow = std::clamp(Screen.CursorRow, Screen.WindowTop, Screen.WindowBottom);
}

void ScreenShowCursor(bool visible) {
  Screen.CursorVisible = visible;
}

void ScreenWrite(int row, int column, std::string_view text, uint8_t attr) {
  // Row 2, column 80 is index 159; the next, 160, is row 3, column 1.
  int index = (std::clamp(row, 1, ScreenRows) - 1) * ScreenColumns +
              std::clamp(column, 1, ScreenColumns) - 1;
  for (char c : text) {
    if (index >= ScreenRows * ScreenColumns) break;  // past the last cell
    Screen.Cells[index / ScreenColumns][index % ScreenColumns] =
        ScreenCell{static_cast<uint8_t>(c), attr};
    ++index;
  }
}

std::string ScreenText(int row, int column, int length) {
  std::string text;
  // Stops at the row's end: column 78 with length 10 gives three characters.
  for (int c = column; c < column + length && c <= ScreenColumns; ++c) {
    text += static_cast<char>(Screen.Cells[row - 1][c - 1].Char);
  }
  return text;
}

uint8_t ScreenAttrAt(int row, int column) {
  return Screen.Cells[row - 1][column - 1].Attr;
}

}  // namespace torvanix
