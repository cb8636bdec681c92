// The title screen shown once a call (a star field, the banner and the
// credits, each held five seconds unless the caller presses the space bar)
// and the instructions, paged from TORVANIX.INS. A lost carrier ends every
// hold at once: a caller who has gone is not kept for the show.
#include <cmath>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/endcall.h"
#include "door/input.h"
#include "door/output.h"
#include "door/text.h"
#include "door/waits.h"
#include "drivers/clock.h"
#include "drivers/files.h"
#include "drivers/idle.h"
#include "game/gamescreen.h"
#include "game/reels.h"
#include "shell/shell.h"
#include "shell/title.h"

namespace torvanix {

namespace {

constexpr int StarCount = 150;
constexpr double HoldSeconds = 5;
constexpr int PageTop = 2;      // LineCount of an empty page
constexpr int PageBottom = 22;  // LineCount once a page holds 20 lines

using Print = void (*)(std::string&);

const char* const StarKinds[] = {"*", ".", "+", "\xf8", "\xf9", "\xfa"};
const Print StarColours[] = {PrintRed, PrintWhite, PrintBlue, PrintYellow, PrintCyan, PrintGreen};

// Each fits inside the inner box of the credits (33 columns).
const char* const CreditLines[] = {"Slot machines for BBS callers", "Made for boards on Linux",
                                   "The Harrowell BBS", "Play fair and good luck!"};

void PollHotKeysNow() {
  ServiceHotKeys();
}

// The door's carrier check, as the waits make it: a lost carrier goes on to
// the goodbye. True when the call must end anyway (the hold then stops and
// the next wait ends the call).
bool CallIsEnding() {
  PollHotKeysNow();
  LeaveIfCarrierLost();
  return CallIsOver();
}

// True when the caller pressed the space bar, or the call must end.
bool SpacePressed() {
  if (CallIsEnding()) return true;
  std::string key;
  GetKey(key);
  // The key itself may end a local game (Ctrl-C, a hang-up signal).
  return key == " " || CallIsOver();
}

// Holds the screen five seconds; true when a space or the call's end cut it
// short. Between looks the door sleeps until a key, a byte from the caller
// or a hang-up wakes it, or the hold is over: nothing else is due.
bool TitlePause() {
  const double end = ClockNow() + HoldSeconds;
  while (ClockNow() < end) {
    if (SpacePressed()) return true;
    IdleWaitForInput(end - ClockNow());
  }
  return false;
}

void Placed(int row, const std::string& text, Print colour, bool blink = false) {
  int column = 0;
  CenterColumn(text, column);
  MoveCursor(row, column);
  if (blink) Output.BlinkNext = true;
  std::string copy = text;
  colour(copy);
}

double Draw() {
  RandomReseed(ClockNow());
  return RandomNext();
}

bool DrawStars() {
  for (int star = 0; star < StarCount; ++star) {
    const int row = static_cast<int>(std::floor(Draw() * 23)) + 1;
    const int column = static_cast<int>(std::floor(Draw() * 78)) + 1;
    const int blink = static_cast<int>(std::floor(Draw() * 30)) + 1;
    const int kind = static_cast<int>(std::floor(Draw() * 6)) + 1;
    if (SpacePressed()) return true;
    MoveCursor(row, column);
    if (blink == 1) Output.BlinkNext = true;
    std::string text = StarKinds[kind - 1];
    StarColours[star % 6](text);
  }
  return false;
}

void DrawBanner() {
  Placed(6, std::string(39, '*'), PrintWhite);
  Placed(7, " Harrowell Productions ", PrintWhiteOnBlue);
  Placed(8, "and", PrintBlue);
  Placed(9, " " + Config.BbsName + " ", PrintWhiteOnBlue);
  Placed(10, "  Present  ", PrintWhiteOnRed);
  Placed(11, Identity.ProgramTitle, PrintCyan, true);
  Placed(12, Identity.ProgramVersion, PrintCyan);
  Placed(13, std::string(39, '*'), PrintBlue);
}

void DrawCredits() {
  DrawBox(5, 20, 39, 10, 1);
  DrawBox(6, 22, 35, 8, 0);
  for (int i = 0; i < 4; ++i) Placed(8 + i, CreditLines[i], PrintBlueOnWhite);
}

// The ENTER-or-E prompt under a full page; true when the caller ends.
bool AskForNextPage() {
  PrintYellow("Press ");
  PrintWhite("ENTER");
  PrintYellow(" to continue... or");
  PrintWhite(" E");
  PrintYellow(" to end.");
  PrintCyan("");
  Output.TextBuffer.clear();
  InputLine();
  Output.LineCount = PageTop;
  if (UpperCase(Prompt.InputText) == "E") return true;
  ClearScreen();
  Output.LineCount = PageTop;
  return false;
}

void PageInstructions(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    PrintCyan(std::string(line));
    PagedNewLine();
    if (Output.LineCount == PageBottom && AskForNextPage()) return;
  }
  if (Output.LineCount != PageTop) {
    Output.LineCount = 0;
    PressEnterPrompt();
    Output.TextBuffer.clear();
    InputLine();
  }
}

void Farewell() {
  ClearScreen();
  for (int i = 0; i < 10; ++i) PagedNewLine();
  const std::string text = " Watch for future Harrowell Releases ";
  PadToCenter(text);
  PrintWhiteOnBlue(std::string(text));
  const double end = ClockNow() + HoldSeconds;
  while (ClockNow() < end && !CallIsEnding()) IdleSleep(std::min(0.1, end - ClockNow()));
}

}  // namespace

void ShowTitle() {
  ClearScreen();
  HideCursor();
  if (DrawStars()) return;
  DrawBanner();
  if (TitlePause()) return;
  DrawCredits();
  TitlePause();
}

void ShowInstructions() {
  ClearScreen();
  Output.LineCount = PageTop;
  std::vector<std::string> lines;
  Guarded(TrapLocation::Instructions, [&] { lines = TextFileRead(Identity.BaseName + ".INS"); });
  PageInstructions(lines);
  Farewell();
}

}  // namespace torvanix
