// Paylines, the pay table and the jackpot: what each active line of a spin
// pays, how wins are marked and announced, and the jackpot's banner.
#pragma once

#include <cstdint>

namespace torvanix {

struct Payline {
  int Offset[4];  // reels 1 to 3: -1 the top row, 0 the middle, +1 the bottom
  const char* Message;
  int Row;
};

// Lines 1 to 5, in the order their coins open them.
extern const Payline Paylines[6];

struct PayRow {
  uint8_t Symbols[3];
  int Pay;
};

extern const PayRow PayTable[10];
// The pay table panel: twelve 3-character groups of symbols and of pays.
extern const char PanelSymbols[37];
extern const char PanelPays[37];

inline constexpr double JackpotLimit = 30000;

// The position of a reel on a line after the spin, wrapping the strip.
int LinePosition(int line, int reel);
// The pay of three symbols: the table, then the spade rules (no jackpot).
int LinePay(uint8_t first, uint8_t second, uint8_t third);
void EvaluateLine(int position1, int position2, int position3, int line);
void ShowLineResult(double pay, int line);
void ShowJackpotLights();
void JackpotCap();

}  // namespace torvanix
