// Screen memory: the local screen's truth, an 80 x 25 array of CP437
// character and attribute cells, with the console print path over it (a
// scrolling text window, wrap at column 80, cursor, colour) and ScreenWrite,
// which stores cells anywhere without touching the cursor. The sysop console
// only draws this array; tests read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torvanix {

inline constexpr int ScreenRows = 25;
inline constexpr int ScreenColumns = 80;

struct ScreenCell {
  uint8_t Char = ' ';
  uint8_t Attr = 7;  // background x 16 + foreground, bit 7 blink
};

struct ScreenMemory {
  ScreenCell Cells[ScreenRows][ScreenColumns];
  int CursorRow = 1;     // 1-based
  int CursorColumn = 1;  // 1-based; 81 means a wrap is pending after column 80
  int WindowTop = 1;
  int WindowBottom = ScreenRows;
  uint8_t Attr = 7;  // colour of the print path
  bool CursorVisible = true;
};

extern ScreenMemory Screen;

void ScreenReset();

// The print colour: a foreground of 16 or more blinks; a background of 8 to
// 15 shows as its dark half, as a colour terminal's background does.
void ScreenSetColour(int foreground, int background);
uint8_t ScreenAttribute(int foreground, int background);

// Prints at the cursor without a line end; wraps at column 80 and scrolls
// inside the text window.
void ScreenPrint(std::string_view text);
// Ends the line: the cursor goes to column 1 of the next row, scrolling at the
// bottom of the window.
void ScreenNewLine();
void ScreenCursorLeft();
void ScreenMoveCursor(int row, int column);
// Blanks the text window in the print colour and homes the cursor.
void ScreenClearWindow();
void ScreenSetWindow(int top, int bottom);
void ScreenShowCursor(bool visible);

// Stores text at row, column with attr, continuing on the next row; rows and
// columns past the screen are clamped to the last, those below 1 to 1.
// The cursor, window and print colour are not touched.
void ScreenWrite(int row, int column, std::string_view text, uint8_t attr);

// The characters of one row (1-based), from column to column + length - 1.
std::string ScreenText(int row, int column = 1, int length = ScreenColumns);
uint8_t ScreenAttrAt(int row, int column);

}  // namespace torvanix
