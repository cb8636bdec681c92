// The reels: their strips for the machine and difficulty, the random source
// that decides how far each reel travels, the animation and its drawing, the
// Adjust Wheel step and the spin sequence as a whole.
#pragma once

#include <cstdint>
#include <string>

#include "game/game.h"

namespace torvanix {

inline constexpr uint8_t Heart = 3, Diamond = 4, Club = 5, Spade = 6, Seven = 55, Bar = 205,
                         Omega = 234, Infinity = 236;

// Replaces the upper 16 bits of the state with a value from the clock
// reading and keeps the lower 8.
void RandomReseed(double timeOfDay);
// A uniform value in [0, 1).
double RandomNext();
// One reel's travel: 10 to 20 steps.
int DrawStepCount();

void BuildReelStrips(int machine, const std::string& howHard);
// The symbol at a position, wrapping around the strip.
uint8_t SymbolAt(int reel, int position);
int WrapPosition(int reel, int position);

void SpinReels();
// Runs the animation with the step counts already in Game.StepsLeft.
void AnimateReels();
void StepReels();
void DrawReel(int reel);
void DrawSymbol(const std::string& cell);
void ReelPause();
void AdjustWheel(int reel);
// The spin that follows the coins taken by InsertCoins.
void RunSpinSequence();

}  // namespace torvanix
