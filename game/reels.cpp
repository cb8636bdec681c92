// Reel strips, step counts, the animation and the spin sequence.
#include "game/reels.h"

#include <bit>
#include <cmath>

#include "door/door.h"
#include "door/endcall.h"
#include "door/output.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "drivers/idle.h"
#include "drivers/port.h"
#include "game/gamescreen.h"
#include "game/payouts.h"

namespace torvanix {

namespace {

// Builds the reel strips, moves and draws the reels, and runs a whole spin from the banner to the
// pays. RunSpinSequence clears the last result, has SpinReels give each reel a step count and
// animate until none is left, then evaluates the lines the coins opened. The steps share Game:
// Positions counts from 1 into Strips, and StepsLeft drives the movement. BuildReelStrips must run
// before a position is read, since wrapping depends on the strip lengths.
const ReelStrip BaseStrips[4] = {
    {},
    {Heart, Diamond, Club, Spade,   Club, Heart, Seven, Bar,  Heart, Omega, Spade, Bar,
     Club,  Heart,   Club, Diamond, Club, Heart, Spade, Club, Bar,   Club,  Omega, Spade},
    {Spade, Club,  Spade, Heart, Spade, Omega, Club,    Omega, Spade, Heart, Omega, Diamond, Club,
     Omega, Spade, Bar,   Heart, Spade, Omega, Diamond, Heart, Bar,   Seven, Spade, Heart},
    {Omega, Heart, Club,  Omega,    Heart, Infinity, Omega, Diamond,  Omega, Club, Infinity, Omega,
     Club,  Omega, Seven, Infinity, Omega, Diamond,  Omega, Infinity, Heart, Bar,  Club,     Heart},
};

// Symbols a difficulty appends to reels 1 and 2.
struct StripExtras {
  const char* Setting;
  ReelStrip Reel1;
  ReelStrip Reel2;
};

const StripExtras Extras[] = {
    {"EAS", {Heart, Diamond, Club, Spade, Seven, Bar}, {Diamond, Club, Omega, Spade, Bar, Seven}},
    {"MED", {Heart, Diamond, Club, Spade, Bar}, {Diamond, Club, Omega, Spade, Bar}},
};

constexpr int ReelColumns[4] = {0, 32, 37, 42};
constexpr int SpinRange = 20;
constexpr double PauseSeconds = 0.1;

struct SymbolLook {
  uint8_t Code;
  const ColourPair* Colour;
  bool Blinks;
};

constexpr SymbolLook SymbolLooks[] = {{Heart, &Red, false},    {Diamond, &Green, false},
                                      {Club, &Magenta, false}, {Spade, &Blue, false},
                                      {Seven, &Yellow, true},  {Bar, &White, false},
                                      {Omega, &Cyan, false},   {Infinity, &Yellow, false}};

const SymbolLook* LookOf(const std::string& symbol) {
  if (symbol.size() != 1) return nullptr;
  for (const SymbolLook& look : SymbolLooks) {
    // The cast matters where char is signed: Bar, Omega and Infinity are above 127 and would
    // otherwise compare as negative numbers and never match.
    if (static_cast<uint8_t>(symbol[0]) == look.Code) return &look;
  }
  return nullptr;
}

// The call is over (the carrier went, or the call must end for another
// reason): the reels stop pausing, so a spin under way finishes at once and
// its pays count before the goodbye saves the caller's dollars. A lost
// carrier is noted by the door's carrier check, which also stops sending.
bool CallEnded() {
  CheckCarrier();
  return CallIsOver();
}

bool AnyStepsLeft() {
  return Game.StepsLeft[1] > 0 || Game.StepsLeft[2] > 0 || Game.StepsLeft[3] > 0;
}

}  // namespace

void RandomReseed(double timeOfDay) {
  const uint64_t bits = std::bit_cast<uint64_t>(timeOfDay);
  const uint32_t value = static_cast<uint32_t>((bits >> 48) ^ (bits >> 32)) & 0xFFFF;
  // The low byte carried over changes with each RandomNext, so two reels drawn at the same clock
  // reading still start from different states.
  Random.State = value << 8 | (Random.State & 0xFF);
}

double RandomNext() {
  // The mask keeps the state to 24 bits, and dividing by 2 to the 24th keeps the result below 1.
  Random.State = (Random.State * 214013u + 2531011u) & 0xFFFFFF;
  return Random.State / 16777216.0;
}

int DrawStepCount() {
  RandomReseed(ClockNow());
  int steps = static_cast<int>(std::floor(RandomNext() * SpinRange + 1));
  // Draws of 1 to 9 are lifted by 10, so a 3 becomes 13 while 10 to 20 stay. Travels of 11 to 19
  // are therefore twice as likely as 10 or 20.
  if (SpinRange / 2 > steps) steps += SpinRange / 2;
  return steps;
}

void BuildReelStrips(int machine, const std::string& howHard) {
  for (int reel = 1; reel <= 3; ++reel) Game.Strips[reel] = BaseStrips[reel];
  const std::string setting = howHard.substr(0, 3);
  // Extras go on the end, so earlier positions keep their symbols, among them the opening 7, 23
  // and 15 of StartMachine. A setting that matches no entry leaves the base strips.
  for (const StripExtras& extra : Extras) {
    if (setting != extra.Setting) continue;
    Game.Strips[1].insert(Game.Strips[1].end(), extra.Reel1.begin(), extra.Reel1.end());
    Game.Strips[2].insert(Game.Strips[2].end(), extra.Reel2.begin(), extra.Reel2.end());
  }
  // Cuts the last two symbols of reel 1 (24 to 22) and the last of reel 3 (24 to 23); machine 1
  // keeps its full strips.
  if (setting == "HAR" && machine > 1) {
    Game.Strips[1].resize(22);
    Game.Strips[3].resize(23);
  }
}

// Wraps to the far end rather than by remainder: on a strip of 24, 0 gives 24 and 25 gives 1, but
// so does 26. Callers must step at most one past either end, and the strip must not be empty.
int WrapPosition(int reel, int position) {
  const int length = static_cast<int>(Game.Strips[reel].size());
  if (position < 1) return length;
  if (position > length) return 1;
  return position;
}

uint8_t SymbolAt(int reel, int position) {
  return Game.Strips[reel][static_cast<size_t>(WrapPosition(reel, position) - 1)];
}

void DrawSymbol(const std::string& cell) {
  const SymbolLook* look = LookOf(Trim(cell));
  if (look == nullptr) return;
  if (look->Blinks) Output.BlinkNext = true;
  std::string text = cell;
  PrintPair(*look->Colour, text);
}

void ReelPause() {
  const double end = ClockNow() + PauseSeconds;
  for (double left = PauseSeconds; left > 0; left = end - ClockNow()) {
    ServiceHotKeys();
    if (CallEnded()) return;
    IdleSleep(left);
  }
}

void DrawReel(int reel) {
  const int rows[3] = {7, 9, 11};
  for (int i = 0; i < 3; ++i) {
    MoveCursor(rows[i], ReelColumns[reel]);
    DrawSymbol(
        std::string{' ', static_cast<char>(SymbolAt(reel, Game.Positions[reel] + i - 1)), ' '});
  }
  // The pause comes once per reel drawn, so a step takes about 0.3 seconds with three reels moving
  // and less as they stop.
  ReelPause();
}

void StepReels() {
  // Positions move in a first pass and counts drop only after drawing in the second. Counting down
  // here would leave a reel on its last step moved but not drawn.
  for (int reel = 1; reel <= 3; ++reel) {
    if (Game.StepsLeft[reel] > 0)
      Game.Positions[reel] = WrapPosition(reel, Game.Positions[reel] + 1);
  }
  for (int reel = 1; reel <= 3; ++reel) {
    if (Game.StepsLeft[reel] <= 0) continue;
    DrawReel(reel);
    --Game.StepsLeft[reel];
  }
}

void AnimateReels() {
  do {
    StepReels();
  } while (AnyStepsLeft());
}

void SpinReels() {
  for (int reel = 1; reel <= 3; ++reel) Game.StepsLeft[reel] = DrawStepCount();
  AnimateReels();
}

void AdjustWheel(int reel) {
  // Only this reel moves as long as the others have no steps left, which is how AnimateReels
  // leaves them.
  Game.StepsLeft[reel] = 1;
  StepReels();
}

}  // namespace torvanix

namespace torvanix {

namespace {

bool LastSpinPaid() {
  // LastResult holds just the last line evaluated, so the pays per line are checked too.
  // StartMachine sets it to 200, which makes the first spin clear the opening display.
  if (Game.LastResult > 0) return true;
  for (int line = 1; line <= 5; ++line) {
    if (Game.LinePays[line] > 0) return true;
  }
  return false;
}

// The reel labels back, the win markers and the line messages gone.
void ClearLastResult() {
  MoveCursor(6, 32);
  PrintGreyOnWhite("W 1  W 2  W 3");
  for (int row = 7; row <= 11; ++row) {
    // The two-wide blanks at 35 and 40 also cover the diagonal markers at 36 and 41.
    const std::pair<int, const char*> blanks[] = {{31, " "}, {35, "  "}, {40, "  "}, {45, " "}};
    for (const auto& [column, text] : blanks) {
      MoveCursor(row, column);
      PrintYellowOnWhite(text);
    }
  }
  for (int row = 16; row <= 20; ++row) {
    Output.TextBuffer = std::string(36, ' ');
    CenterCursor(row);
    PrintWhite(Output.TextBuffer);
  }
}

void EvaluateActiveLines() {
  for (int line = 1; line <= 5; ++line) {
    if (line > 1 && Game.CoinsInserted < line) break;
    EvaluateLine(LinePosition(line, 1), LinePosition(line, 2), LinePosition(line, 3), line);
    Game.LinePays[line] = Game.LastResult;
    Game.CoinsWon += Game.LastResult;
  }
}

}  // namespace

void RunSpinSequence() {
  Output.TextBuffer = " <<<- Spinning ->>> ";
  CenterCursor(21);
  Output.BlinkNext = true;
  PrintWhiteOnBlue(Output.TextBuffer);
  ShowCoinPanel();
  if (Game.RedrawFlag) {
    DrawBox(5, 28, 21, 9, 1);
    Game.RedrawFlag = false;
  }
  if (LastSpinPaid()) ClearLastResult();
  Game.LinePays = {};
  Game.LastResult = 0;
  ShowLineResult(0, 0);
  SpinReels();
  EvaluateActiveLines();
}

}  // namespace torvanix
