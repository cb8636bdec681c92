// Line evaluation, the win markers and messages, and the jackpot lights.
#include "game/payouts.h"

#include <string>

#include "door/door.h"
#include "door/output.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "game/game.h"
#include "game/gamescreen.h"
#include "game/reels.h"

namespace torvanix {

// Works out what each line of a finished spin pays and shows it on screen. EvaluateLine turns
// three reel positions into symbols, prices them through LinePay, adds the jackpot where it is due
// and leaves the pay in Game.LastResult for the spin sequence to collect. ShowLineResult then
// marks the line and prints its message. Lines and reels count from 1, so entry 0 of the line
// tables is padding.
const Payline Paylines[6] = {{{0, 0, 0, 0}, "", 0},
                             {{0, 0, 0, 0}, " Middle Line Pays", 18},
                             {{0, -1, -1, -1}, " Top Line Pays", 17},
                             {{0, 1, 1, 1}, " Bottom Line Pays", 19},
                             {{0, -1, 0, 1}, " Top Diag Pays", 16},
                             {{0, 1, 0, -1}, " Bottom Diag Pays", 20}};

// Rows match symbol by symbol in reel order, so a Bar completes a pair only on reel 3: Diamond,
// Diamond, Bar pays 100, while Bar, Diamond, Diamond matches no row.
const PayRow PayTable[10] = {{{Seven, Seven, Seven}, 200},       {{Bar, Bar, Bar}, 100},
                             {{Diamond, Diamond, Diamond}, 100}, {{Diamond, Diamond, Bar}, 100},
                             {{Omega, Omega, Omega}, 18},        {{Omega, Omega, Bar}, 18},
                             {{Club, Club, Club}, 14},           {{Club, Club, Bar}, 14},
                             {{Heart, Heart, Heart}, 10},        {{Heart, Heart, Bar}, 10}};

// Group n here goes with group n of PanelPays: the ten rows of PayTable in order, then the two
// spade pays of LinePay. A pay changed there must be changed in the panel too.
const char PanelSymbols[37] =
    "777\xcd\xcd\xcd\x04\x04\x04\x04\x04\xcd\xea\xea\xea\xea\xea\xcd\x05\x05\x05\x05\x05\xcd"
    "\x03\x03\x03\x03\x03\xcd\x06\x06 \x06  ";
const char PanelPays[37] = "200100100100 18 18 14 14 10 10  5  2";

namespace {

struct Marker {
  int Row;
  int Column;
  const char* Text;
};

// Markers of lines 1 to 5: the straight lines bracket each reel's cell on
// their row, the diagonals step from row to row.
const Marker StraightMarkers[] = {{0, 31, ">"}, {0, 35, "<>"}, {0, 40, "<>"}, {0, 45, "<"}};
const Marker DiagonalMarkers[2][6] = {
    {{7, 31, ">"}, {7, 35, "<"}, {9, 36, ">"}, {9, 40, "<"}, {11, 41, ">"}, {11, 45, "<"}},
    {{11, 31, ">"}, {11, 35, "<"}, {9, 36, ">"}, {9, 40, "<"}, {7, 41, ">"}, {7, 45, "<"}}};
constexpr int StraightRows[4] = {0, 9, 7, 11};

void ShowMarker(int row, int column, const char* text) {
  MoveCursor(row, column);
  Output.BlinkNext = true;
  PrintYellowOnWhite(text);
}

void MarkLine(int line) {
  if (line <= 3) {
    for (const Marker& m : StraightMarkers) ShowMarker(StraightRows[line], m.Column, m.Text);
    return;
  }
  for (const Marker& m : DiagonalMarkers[line - 4]) ShowMarker(m.Row, m.Column, m.Text);
}

void JackpotLight(int row, int column, const char* sgr, int foreground, int background) {
  MoveCursor(row, column);
  Output.PendingSgr = sgr;
  std::string light = "\xdb\xdb";
  PrintInColor(light, foreground, background);
}

void WinJackpot(int& pay) {
  pay += static_cast<int>(Game.Jackpot);
  Game.Jackpot = 0;
  Game.RedrawFlag = true;
  ShowJackpotLights();
  Game.LastWinner = Call.Lines[DropLine::Name];
  Game.WinDate = ClockDate();
  Game.JackpotWon = true;
}

}  // namespace

int LinePosition(int line, int reel) {
  return WrapPosition(reel, Game.Positions[reel] + Paylines[line].Offset[reel]);
}

int LinePay(uint8_t first, uint8_t second, uint8_t third) {
  int pay = 0;
  for (const PayRow& row : PayTable) {
    if (row.Symbols[0] == first && row.Symbols[1] == second && row.Symbols[2] == third) {
      pay = row.Pay;
      break;
    }
  }
  // A spade on reel 1 settles the pay whatever reel 3 shows: 5 with a second spade, otherwise 2.
  // No table row starts with Spade, so no table pay is lost.
  if (first == Spade) pay = second == Spade ? 5 : 2;
  return pay;
}

void EvaluateLine(int position1, int position2, int position3, int line) {
  const uint8_t first = SymbolAt(1, position1);
  const uint8_t second = SymbolAt(2, position2);
  const uint8_t third = SymbolAt(3, position3);
  Game.LastResult = 0;
  int pay = LinePay(first, second, third);
  const bool sevens = first == Seven && second == Seven && third == Seven;
  // The jackpot must join the pay before PaidOut and LastResult take it, or neither would count
  // it.
  if (sevens && Game.CoinsInserted == 5) WinJackpot(pay);
  Game.PaidOut += pay;
  Game.LastResult = pay;
  ShowLineResult(pay, line);
}

void ShowLineResult(double pay, int line) {
  const bool known = line >= 1 && line <= 5;
  if (pay > 0 && known) {
    MarkLine(line);
    Output.BlinkNext = true;
    PrintCentred(Paylines[line].Row, Paylines[line].Message + NumberText(pay) + " ",
                 PrintWhiteOnRed);
  } else if (known) {
    PrintCentred(Paylines[line].Row, "- Nothing -", PrintMagenta);
  }
  ShowCoinPanel();
}

void ShowJackpotLights() {
  Output.BlinkNext = true;
  PrintCentred(6, ">>> SUPER <<<", PrintYellowOnWhite);
  Output.BlinkNext = true;
  PrintCentred(12, ">> JACKPOT <<", PrintYellowOnWhite);
  for (int row = 6; row <= 12; row += 2) {
    JackpotLight(row, 29, "31;42", 20, 2);
    JackpotLight(row, 46, "31;42", 20, 2);
  }
  for (int row = 7; row <= 11; row += 2) {
    JackpotLight(row, 29, "32;41", 18, 4);
    JackpotLight(row, 46, "32;41", 18, 4);
  }
}

void JackpotCap() {
  if (Game.Jackpot > JackpotLimit) Game.Jackpot = JackpotLimit;
}

}  // namespace torvanix
