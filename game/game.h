// The slot machine's shared state: the Machine table and GameState, the
// machines offered in this call, the working values of the machine in play
// (wallet, reels, line pays and the machine's jackpot copies), and the drop
// file's copy the Time machine takes minutes from.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "door/door.h"

namespace torvanix {

struct Machine {
  const char* ListName;   // on the jackpot listing
  const char* PanelName;  // on the game screen
  int CoinValue;          // dollars a coin; the Time machine's coin is a minute
};

inline constexpr int TimeMachine = 7;
inline constexpr int MachineCount = 7;

// Indexed by machine number 1 to 7 (the jackpot record number); 0 is none.
inline constexpr Machine Machines[MachineCount + 1] = {
    {"", "", 0},
    {"Dollar", " Dollar ", 1},
    {"Five Dollar", " Five Dollar ", 5},
    {"Ten Dollar", " Ten Dollar ", 10},
    {"Twenty Dollar", " Twenty Dollar ", 20},
    {"Fifty Dollar", " Fifty Dollar ", 50},
    {"Hundred Dollar", " Hundred Dollar ", 100},
    {"Time", " Time ", 1},
};

// How a caller leaves the machines: back to the machine choice, or on to
// the goodbye.
enum class MachineExit { ChooseAnother, Leave };

// One reel's symbols (CP437 codes); position p is element p - 1.
using ReelStrip = std::vector<uint8_t>;

struct GameState {
  int MachinesOffered = 6;
  int TimeMachineState = 0;  // 0 not offered, 1 offered, 2 being played
  std::array<std::string, DropFileLines + 1> DropFileCopy{};
  int MachineNumber = 0;  // 0 until a machine is chosen in this call
  double CoinsLeft = 0;   // may hold a fraction of a coin, never shown
  double CoinsUsed = 0;
  double CoinsWon = 0;
  int CoinsInserted = 0;
  std::array<ReelStrip, 4> Strips{};  // reels 1 to 3
  std::array<int, 4> Positions{};     // the middle row's position of each reel
  std::array<int, 4> StepsLeft{};     // steps still to run in the current spin
  std::array<double, 6> LinePays{};   // lines 1 to 5 of the last spin
  double LastResult = 0;
  double Jackpot = 0;
  std::string LastWinner;
  std::string WinDate;
  double PaidOut = 0;
  bool JackpotWon = false;  // in this call, since the machine was opened
  bool RedrawFlag = false;
};

inline GameState Game;

// The random source of the reels: a generator that keeps 24 bits of state.
struct RandomSource {
  uint32_t State = 0x50000;
};

inline RandomSource Random;

}  // namespace torvanix
