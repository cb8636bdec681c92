// Machines and wallet: the machine choice, opening a machine, coins taken
// for a spin and the out-of-coins dialogue.
#pragma once

#include <string>

#include "door/flow.h"

namespace torvanix {

// The machine choice: finds the player, lists the machines and opens the
// one chosen; returns the screen that follows.
ShellScreen SelectMachine();
// Opens the chosen machine and runs it.
void StartMachine();
// Takes the coins of a key and spins; true when the key leaves the game.
bool InsertCoins(const std::string& key);
void OutOfCoins();

}  // namespace torvanix
