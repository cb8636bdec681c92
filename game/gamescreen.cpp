// Shaded boxes, drawn through the output operations so the caller sees them.
#include "game/gamescreen.h"

#include <string>

#include "door/output.h"

namespace torvanix {

namespace {

std::string Repeat(char c, int count) {
  return std::string(static_cast<size_t>(count), c);
}

constexpr char TopLeft = '\xda', TopRight = '\xbf', BottomLeft = '\xc0', BottomRight = '\xd9';
constexpr char Across = '\xc4', Down = '\xb3';

}  // namespace

void DrawBox(int row, int column, int width, int height, int style) {
  const ColourPair& a = style == 0 ? WhiteOnWhite : BlackOnWhite;
  const ColourPair& b = style == 0 ? BlackOnWhite : WhiteOnWhite;
  std::string text;
  MoveCursor(row, column);
  text = TopLeft + Repeat(Across, width - 2);
  PrintPair(a, text);
  text = std::string(1, TopRight);
  PrintPair(b, text);
  for (int r = row + 1; r <= row + height - 2; ++r) {
    MoveCursor(r, column);
    text = Down + Repeat(' ', width - 2);
    PrintPair(a, text);
    text = std::string(1, Down);
    PrintPair(b, text);
  }
  MoveCursor(row + height - 1, column);
  text = std::string(1, BottomLeft);
  PrintPair(a, text);
  text = Repeat(Across, width - 2) + BottomRight;
  PrintPair(b, text);
}

}  // namespace torvanix
