// Terminal output: every text the door shows is printed on the local screen
// and, in a remote call, sent to the caller with its ANSI colour sequence (or
// without colour to a mono terminal). Print operations take a text variable,
// print it without a line end and empty it; NewLine alone ends lines.
#pragma once

#include <string>

#include "drivers/screen.h"

namespace torvanix {

// A colour operation: the caller's SGR parameters and the local pair.
struct ColourPair {
  const char* Sgr;
  int Foreground;
  int Background;
};

inline constexpr ColourPair White{"1;37;40", 15, 0};
inline constexpr ColourPair Yellow{"1;33;40", 14, 0};
inline constexpr ColourPair Green{"1;32;40", 10, 0};
inline constexpr ColourPair Cyan{"1;36;40", 11, 0};
inline constexpr ColourPair Red{"1;31;40", 12, 0};
inline constexpr ColourPair Magenta{"1;35;40", 13, 0};
inline constexpr ColourPair Blue{"1;34;40", 9, 0};
inline constexpr ColourPair WhiteOnBlue{"1;37;44", 15, 1};
inline constexpr ColourPair WhiteOnRed{"1;37;41", 15, 4};
inline constexpr ColourPair BlueOnWhite{"0;34;47", 1, 7};
inline constexpr ColourPair RedOnWhite{"0;31;47", 4, 15};
inline constexpr ColourPair GreyOnWhite{"1;30;47", 8, 15};
inline constexpr ColourPair YellowOnWhite{"1;33;47", 14, 15};
inline constexpr ColourPair BlackOnWhite{"0;30;47", 0, 15};
inline constexpr ColourPair WhiteOnWhite{"0;1;37;47", 15, 15};

void PrintInColor(std::string& text, int foreground, int background);
// Sets the pair's SGR text and prints with its local colours.
void PrintPair(const ColourPair& pair, std::string& text);

#define TORVANIX_COLOUR_OPERATION(Name, Pair) \
  inline void Name(std::string& text) {       \
    PrintPair(Pair, text);                    \
  }                                           \
  inline void Name(std::string&& text) {      \
    PrintPair(Pair, text);                    \
  }

TORVANIX_COLOUR_OPERATION(PrintWhite, White)
TORVANIX_COLOUR_OPERATION(PrintYellow, Yellow)
TORVANIX_COLOUR_OPERATION(PrintGreen, Green)
TORVANIX_COLOUR_OPERATION(PrintCyan, Cyan)
TORVANIX_COLOUR_OPERATION(PrintRed, Red)
TORVANIX_COLOUR_OPERATION(PrintMagenta, Magenta)
TORVANIX_COLOUR_OPERATION(PrintBlue, Blue)
TORVANIX_COLOUR_OPERATION(PrintWhiteOnBlue, WhiteOnBlue)
TORVANIX_COLOUR_OPERATION(PrintWhiteOnRed, WhiteOnRed)
TORVANIX_COLOUR_OPERATION(PrintBlueOnWhite, BlueOnWhite)
TORVANIX_COLOUR_OPERATION(PrintRedOnWhite, RedOnWhite)
TORVANIX_COLOUR_OPERATION(PrintGreyOnWhite, GreyOnWhite)
TORVANIX_COLOUR_OPERATION(PrintBlackOnWhite, BlackOnWhite)
TORVANIX_COLOUR_OPERATION(PrintWhiteOnWhite, WhiteOnWhite)
#undef TORVANIX_COLOUR_OPERATION

// The one compound colour operation: leaves the caller in yellow on black.
void PrintYellowOnWhite(std::string& text);
inline void PrintYellowOnWhite(std::string&& text) {
  PrintYellowOnWhite(text);
}

void NewLine(std::string& text);
inline void NewLine() {
  std::string text;
  NewLine(text);
}
void ClearScreen();
void MoveCursor(int row, int column);
// Brings back the text window as it was saved, cursor and colour included,
// and paints the caller's terminal anew from it: what a chat covered.
void RestoreScreen(const ScreenMemory& saved);
void HideCursor();
// The cursor shown again, on the console and at once to the caller.
void ShowCursor();
void SendAnsi(std::string& parameters);
// Moves to row and the column that centres TextBuffer in 78 columns.
void CenterCursor(int row);
// TextBuffer = text, centred on row with CenterCursor and printed with print.
void PrintCentred(int row, const std::string& text, void (*print)(std::string&));
void PadToCenter(const std::string& text);
void CenterColumn(const std::string& text, int& column);
void EraseLastChar(const std::string& text);
inline void EraseLastChar() {
  EraseLastChar(std::string());
}
// A shaded box: style 0 raised (light top and left edges), any other sunken.
void DrawBox(int row, int column, int width, int height, int style);

void PressEnterPrompt(std::string& scratch);
inline void PressEnterPrompt() {
  std::string scratch;
  PressEnterPrompt(scratch);
}

}  // namespace torvanix
