// Machines and wallet: the machine choice, opening a machine, coins taken
// for a spin and the out-of-coins dialogue.
#pragma once

#include <string>

namespace torvanix {

// Opens the chosen machine and runs it.
void StartMachine();
// Takes the coins of a key and spins; true when the key leaves the game.
bool InsertCoins(const std::string& key);
void OutOfCoins();

}  // namespace torvanix
