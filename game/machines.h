// Machines and wallet: the machine choice, opening a machine, coins taken
// for a spin and the out-of-coins dialogue.
#pragma once

#include <string>

#include "game/game.h"

namespace torvanix {

// The machine choice: finds the player, lists the machines and opens the
// one chosen; returns the screen that follows.
MachineExit SelectMachine();
// Opens the chosen machine and runs it.
void StartMachine();
// Takes the coins of a key and spins; true when the key leaves the game.
bool InsertCoins(const std::string& key);
void OutOfCoins();
// The coins won go to the coins left, and on a dollar machine the coins
// become the player's dollars.
void CashOut();
// Copies the machine in play back into the jackpot table and its record.
void SaveJackpot();
// The jackpot listing of machines 1 to count.
void ShowMachineJackpots(int count);

}  // namespace torvanix
