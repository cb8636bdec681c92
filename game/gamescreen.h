// The game screen: boxes and lights, the side panels, the live coin panel
// and time left, and the key loop that drives a machine.
#pragma once

#include "game/game.h"

namespace torvanix {

void DrawGameScreen();
void DrawBorderLights();
void DrawSidePanels();
void ShowCoinPanel();
void ShowTimeLeft();
// Runs the machine until the caller leaves the game or changes machine;
// returns the screen that follows.
MachineExit CommandLoop();

}  // namespace torvanix
