// The print core and the small operations built on it.
#include "door/output.h"

#include <algorithm>
#include <iterator>

#include "door/charset.h"
#include "door/door.h"
#include "door/text.h"
#include "drivers/port.h"
#include "drivers/screen.h"

namespace torvanix {

namespace {

constexpr char Esc = 27;

bool Remote() {
  return SendingToCaller();
}

// Everything the caller is sent passes here: the cursor shown or hidden as
// the console's is, then the bytes in the caller's character set.
void SendCallerBytes(const std::string& bytes) {
  std::string out;
  const bool shown = Screen.CursorVisible;
  if (CallerHasAnsi() && shown != Output.CallerCursorShown) {
    out = std::string{Esc} + (shown ? "[?25h" : "[?25l");
    Output.CallerCursorShown = shown;
  }
  PortSend(out + InCallerCharset(bytes, Call.Charset, Output.CallerScan));
}

void SendToCaller(const std::string& bytes) {
  if (Remote()) SendCallerBytes(bytes);
}

// The caller's SGR for a print in the console's colours: parameters that
// start with neither a reset nor bold would inherit bold and blink from the
// print before, so they get the reset; a blinking colour keeps its bold.
std::string CallerSgr(std::string sgr, bool blink) {
  if (sgr.empty()) return std::string{Esc} + "[m";
  if (sgr[0] != '0' && sgr[0] != '1') sgr = "0;" + sgr;
  if (blink) sgr.insert(1, ";5");
  return std::string{Esc} + "[" + sgr + "m";
}

// What follows a blinking print: its own colours again without the blink,
// named in full, so nothing after it blinks and no cell is left to the
// terminal's default colours.
std::string UnblinkedSgr(const std::string& blinking) {
  std::string params = blinking.substr(2, blinking.size() - 3);  // within ESC [ ... m
  std::string kept;
  size_t start = 0;
  for (size_t end = 0; end != std::string::npos; start = end + 1) {
    end = params.find(';', start);
    const std::string p = params.substr(start, end == std::string::npos ? end : end - start);
    if (p != "5" && p != "0" && !p.empty()) kept += ";" + p;
  }
  return std::string{Esc} + "[0" + kept + "m";
}

}  // namespace

void PrintInColor(std::string& text, int foreground, int background) {
  if (Output.BlinkNext) foreground += 16;
  ScreenSetColour(foreground, background);
  ScreenPrint(text);
  if (Remote()) {
    if (!CallerHasAnsi()) {
      Output.PendingSgr.clear();
    } else {
      // A blinking print ends with a reset, so the next one does not blink.
      const bool blink = foreground >= 16;
      Output.PendingSgr = CallerSgr(Output.PendingSgr, blink);
      if (blink) text += UnblinkedSgr(Output.PendingSgr);
    }
    SendCallerBytes(Output.PendingPrefix + Output.PendingSgr + text);
  }
  Output.PendingPrefix.clear();
  Output.PendingSgr.clear();
  text.clear();
  Output.BlinkNext = false;
  // Hot keys are serviced once a print has settled its state, so a chat
  // started here never takes over a half-built prefix.
  ServiceHotKeys();
}

void PrintPair(const ColourPair& pair, std::string& text) {
  Output.PendingSgr = pair.Sgr;
  PrintInColor(text, pair.Foreground, pair.Background);
}

void PrintYellowOnWhite(std::string& text) {
  PrintPair(YellowOnWhite, text);
  PrintYellow("");
}

void NewLine(std::string& text) {
  text.clear();
  Output.PendingPrefix = "\n\r";
  PrintWhite("");
  ScreenNewLine();
}

void ClearScreen() {
  PrintWhite("");
  ScreenClearWindow();
  if (Remote()) {
    if (CallerHasAnsi()) {
      // xterm-family terminals do not home on a clear; ANSI-BBS ones do.
      Output.PendingPrefix = std::string{Esc} + "[2J" + Esc + "[H";
      Output.PendingSgr = "0;30;40";  // the console's clear: black on black
    } else {
      Output.PendingPrefix = "\n\n\n";
    }
  }
  Output.LineCount = 0;
  std::string empty;
  PrintInColor(empty, 0, 0);
}

void SendAnsi(std::string& parameters) {
  parameters = std::string{Esc} + "[" + parameters;
  SendToCaller(parameters);
}

void MoveCursor(int row, int column) {
  std::string parameters = std::to_string(row) + ";" + std::to_string(column) + "H";
  ScreenMoveCursor(row, column);
  SendAnsi(parameters);
}

void HideCursor() {
  std::string parameters = "5h";
  ScreenShowCursor(false);
  SendAnsi(parameters);
}

namespace {

constexpr int PcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A cell's attribute as the caller's SGR, every part named.
std::string SgrOfAttribute(uint8_t attr) {
  std::string sgr = std::string{Esc} + "[0;";
  if ((attr & 0x08) != 0) sgr += "1;";
  if ((attr & 0x80) != 0) sgr += "5;";
  return sgr + "3" + std::to_string(PcToAnsi[attr & 7]) + ";4" +
         std::to_string(PcToAnsi[(attr >> 4) & 7]) + "m";
}

// One row of screen memory for an ANSI caller: placed at its start, a
// colour sequence at each change of colour.
std::string PaintedRow(int row) {
  std::string bytes = std::string{Esc} + "[" + std::to_string(row) + ";1H";
  int shown = -1;
  for (const ScreenCell& cell : Screen.Cells[row - 1]) {
    if (cell.Attr != shown) bytes += SgrOfAttribute(cell.Attr);
    shown = cell.Attr;
    bytes += static_cast<char>(cell.Char);
  }
  return bytes;
}

// The rows again for the caller: in colour, or as plain lines for a mono
// terminal.
std::string PaintedWindow(int top, int bottom) {
  std::string bytes;
  for (int row = top; row <= bottom; ++row) {
    bytes += CallerHasAnsi() ? PaintedRow(row) : "\r\n" + ScreenText(row);
  }
  if (!CallerHasAnsi()) return bytes;
  const int column = std::min(Screen.CursorColumn, ScreenColumns);
  return bytes + Esc + "[" + std::to_string(Screen.CursorRow) + ";" + std::to_string(column) + "H" +
         SgrOfAttribute(Screen.Attr);
}

}  // namespace

void RestoreScreen(const ScreenMemory& saved) {
  for (int row = saved.WindowTop; row <= saved.WindowBottom; ++row) {
    std::copy(std::begin(saved.Cells[row - 1]), std::end(saved.Cells[row - 1]),
              std::begin(Screen.Cells[row - 1]));
  }
  ScreenSetWindow(saved.WindowTop, saved.WindowBottom);
  Screen.CursorRow = saved.CursorRow;
  Screen.CursorColumn = saved.CursorColumn;
  Screen.Attr = saved.Attr;
  Screen.CursorVisible = saved.CursorVisible;
  SendToCaller(PaintedWindow(saved.WindowTop, saved.WindowBottom));
}

void ShowCursor() {
  ScreenShowCursor(true);
  SendToCaller("");
}

void CenterCursor(int row) {
  const int column = FloorHalf(78 - static_cast<int>(Output.TextBuffer.size()));
  MoveCursor(row, std::max(1, column));
}

void PrintCentred(int row, const std::string& text, void (*print)(std::string&)) {
  Output.TextBuffer = text;
  CenterCursor(row);
  print(Output.TextBuffer);
}

void PadToCenter(const std::string& text) {
  const int count = FloorHalf(79 - static_cast<int>(text.size()));
  PrintWhite(std::string(static_cast<size_t>(std::max(0, count)), ' '));
}

void CenterColumn(const std::string& text, int& column) {
  column = FloorHalf(79 - static_cast<int>(text.size()));
}

void EraseLastChar(const std::string&) {
  ScreenCursorLeft();
  ScreenPrint(" ");
  ScreenCursorLeft();
  SendToCaller("\b \b");
}

void PressEnterPrompt(std::string& scratch) {
  scratch = "Press ";
  PrintWhite(scratch);
  scratch = "[";
  PrintGreen(scratch);
  scratch = "Enter";
  PrintYellow(scratch);
  scratch = "]";
  PrintGreen(scratch);
  scratch = " to continue...";
  PrintCyan(scratch);
}

namespace {

constexpr char TopLeft = '\xda', TopRight = '\xbf', BottomLeft = '\xc0', BottomRight = '\xd9';
constexpr char Across = '\xc4', Down = '\xb3';

}  // namespace

void DrawBox(int row, int column, int width, int height, int style) {
  const ColourPair& a = style == 0 ? WhiteOnWhite : BlackOnWhite;
  const ColourPair& b = style == 0 ? BlackOnWhite : WhiteOnWhite;
  std::string text;
  MoveCursor(row, column);
  text = TopLeft + std::string(static_cast<size_t>(width - 2), Across);
  PrintPair(a, text);
  text = std::string(1, TopRight);
  PrintPair(b, text);
  for (int r = row + 1; r <= row + height - 2; ++r) {
    MoveCursor(r, column);
    text = Down + std::string(static_cast<size_t>(width - 2), ' ');
    PrintPair(a, text);
    text = std::string(1, Down);
    PrintPair(b, text);
  }
  MoveCursor(row + height - 1, column);
  text = std::string(1, BottomLeft);
  PrintPair(a, text);
  text = std::string(static_cast<size_t>(width - 2), Across) + BottomRight;
  PrintPair(b, text);
}

}  // namespace torvanix
