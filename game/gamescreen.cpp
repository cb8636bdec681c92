// The game screen's static parts, its live panels and the command loop.
#include "game/gamescreen.h"

#include <cmath>
#include <string>

#include "door/door.h"
#include "door/output.h"
#include "door/text.h"
#include "door/waits.h"
#include "game/game.h"
#include "game/machines.h"
#include "game/payouts.h"
#include "game/reels.h"
#include "records/jackpots.h"
#include "records/players.h"

namespace torvanix {

namespace {

// The count becomes an unsigned length, so it must not be negative; zero gives an empty string.
std::string Repeat(char c, int count) {
  return std::string(static_cast<size_t>(count), c);
}

using Print = void (*)(std::string&);

// A text printed at a place.
struct Label {
  int Row;
  int Column;
  const char* Text;
  Print Colour;
};

void Show(const Label& label) {
  MoveCursor(label.Row, label.Column);
  // The colour printers take a reference they may change, so the constant text is copied into a
  // string first.
  std::string text = label.Text;
  label.Colour(text);
}

struct Piece {
  const char* Text;
  Print Colour;
  bool MachineChange;  // left out on the Time machine
};

// The pieces join into one line. The two pieces for M start just after a "<" and end with one, so
// leaving them out still gives a whole "<1 - 5>".
const Piece CommandLine[] = {{"<", PrintGreen, false},
                             {"Q", PrintYellow, false},
                             {">uit, <", PrintGreen, false},
                             {"R", PrintYellow, false},
                             {">edraw, <", PrintGreen, false},
                             {"M", PrintYellow, true},
                             {">achine, <", PrintGreen, true},
                             {"1 - 5", PrintYellow, false},
                             {"> <=- ", PrintGreen, false},
                             {"#", PrintYellow, false},
                             {" Of Coins To Insert", PrintGreen, false}};

struct DiagramRow {
  int Row;
  const char* Digit;
  const char* Drawing;
};

// The digits number the lines as they lie across the reels: 1 is the middle row, 2 and 3 the rows
// above and below it, 4 and 5 the diagonals.
const DiagramRow CoinLines[] = {{4, "4", "\\       /"},
                                {5, "2", "- X X X -"},
                                {6, "1", "- X X X -"},
                                {7, "3", "- X X X -"},
                                {8, "5", "/       \\ "}};

const Label PayTableTitles[] = {{2, 60, "  Bar  ", PrintWhiteOnBlue},
                                {2, 67, " Pays ", PrintWhiteOnRed}};
const Label CoinPanelTexts[] = {{10, 5, "Play 5 Coins", PrintGreyOnWhite},
                                {11, 6, "To Win The", PrintGreyOnWhite},
                                {12, 4, "Super Jackpot", PrintGreyOnWhite}};

// State 1 only means the machine is on offer; SelectMachine sets 2 once there is a coin to play,
// before the screen is drawn.
bool OnTimeMachine() {
  return Game.TimeMachineState == 2;
}

// Each group is one row of three symbols and three characters of pay, so both tables need 36
// elements. Group 4, for example, takes elements 12 to 14 and stands on row 7.
void DrawPayTable() {
  for (int group = 0; group < 12; ++group) {
    for (int i = 0; i < 3; ++i) {
      MoveCursor(3 + group, 62 + i);
      DrawSymbol(std::string(1, PanelSymbols[group * 3 + i]));
    }
    for (int i = 0; i < 3; ++i) {
      MoveCursor(3 + group, 68 + i);
      PrintYellowOnWhite(std::string(1, PanelPays[group * 3 + i]));
    }
  }
}

// The letters must match the keys CommandLoop turns into reel numbers.
void DrawAdjustWheel() {
  const char* wheels[] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) {
    MoveCursor(18 + i, 62);
    PrintMagenta("<");
    PrintYellow(wheels[i]);
    PrintMagenta("> = Wheel " + std::to_string(i + 1));
  }
}

void DrawCommandLine() {
  MoveCursor(23, 5);
  for (const Piece& piece : CommandLine) {
    if (piece.MachineChange && OnTimeMachine()) continue;
    std::string text = piece.Text;
    piece.Colour(text);
  }
}

// The trailing blanks wipe digits left over when the count gets shorter; nothing else clears this
// field between redraws.
void ShowCount(int row, int column, const char* label, double count, int blanks, Print colour) {
  MoveCursor(row, column);
  std::string text = label;
  colour(text);
  text = " " + NumberText(count) + Repeat(' ', blanks);
  colour(text);
}

}  // namespace

// The two colour pairs alternate down both columns: the first takes rows 5, 7, 9, 11 and 13, the
// second rows 6, 8, 10 and 12.
void DrawBorderLights() {
  const struct {
    int FirstRow;
    const char* Sgr;
    int Foreground, Background;
  } lights[] = {{5, "34;46", 17, 3}, {6, "36;44", 19, 1}};
  for (const auto& light : lights) {
    for (int row = light.FirstRow; row <= 13; row += 2) {
      for (int column : {27, 49}) {
        MoveCursor(row, column);
        Output.PendingSgr = light.Sgr;
        std::string block = "\xdb";
        PrintInColor(block, light.Foreground, light.Background);
      }
    }
  }
}

void DrawSidePanels() {
  DrawBox(1, 59, 15, 15, 1);
  for (const Label& label : PayTableTitles) Show(label);
  DrawPayTable();
  DrawBox(1, 3, 15, 15, 1);
  Show({2, 5, " Coin Pays ", PrintWhiteOnBlue});
  for (const DiagramRow& row : CoinLines) {
    MoveCursor(row.Row, 5);
    PrintRedOnWhite(row.Digit);
    PrintBlueOnWhite(row.Drawing);
  }
  for (const Label& label : CoinPanelTexts) Show(label);
  Show({17, 61, "\xda Adjust Wheel \xbf", PrintGreen});
  DrawAdjustWheel();
}

// Draws only what stays the same during play. The reels, the coin figures and the time left must
// be drawn afterwards, as StartMachine and CommandLoop do.
void DrawGameScreen() {
  ClearScreen();
  HideCursor();
  DrawBox(4, 26, 25, 11, 0);
  DrawBox(5, 28, 21, 9, 1);
  DrawBorderLights();
  DrawSidePanels();
  DrawCommandLine();
}

// The widest jackpot figure (the limit, 30000).
constexpr size_t JackpotDigits = 5;

void ShowCoinPanel() {
  PrintCentred(1, Machines[Game.MachineNumber].PanelName, PrintWhiteOnBlue);
  // The cap comes before the figure is printed, as the field blanked below has room for five
  // digits only.
  JackpotCap();
  PrintCentred(2, " < Super Jackpot > ", PrintWhiteOnBlue);
  // The field is blanked first: a smaller figure after a win would leave
  // digits of the old one standing.
  PrintCentred(3, std::string(JackpotDigits, ' '), PrintWhite);
  PrintCentred(3, NumberDigits(Game.Jackpot), PrintYellow);
  Show({17, 3, "\xda Coins In Use \xbf", PrintGreen});
  // Only whole coins are shown: 12.5 coins left appear as 12.
  ShowCount(18, 4, "Left -=>", std::floor(Game.CoinsLeft), 2, PrintRed);
  ShowCount(19, 4, "Used -=>", Game.CoinsUsed, 2, PrintBlue);
  // This count can fall from many digits to 0 at once, when OutOfCoins moves the winnings into
  // play, hence the wider run of blanks.
  ShowCount(20, 5, "Won -=>", Game.CoinsWon, 10, PrintGreen);
  PrintCentred(15, "Pay outs to date" + NumberText(Game.PaidOut), PrintBlue);
  // Puts the cursor on the blank right after "<1 - 5>". Without "<M>achine, " the command line is
  // 11 columns shorter, so 41 becomes 30.
  MoveCursor(23, OnTimeMachine() ? 30 : 41);
}

void ShowTimeLeft() {
  Show({13, 6, "Time Left", PrintRedOnWhite});
  MoveCursor(14, 8);
  // The space after the minutes wipes the second digit when 10 turns to 9.
  PrintRedOnWhite(Time.ShownMinutes + " ");
  PrintCentred(21, Game.CoinsLeft > 0 ? " Insert Coins To Play " : std::string(36, ' '),
               PrintWhite);
}

MachineExit CommandLoop() {
  for (;;) {
    ShowTimeLeft();
    ShowCoinPanel();
    // A fraction of a coin cannot be played, so the test is for less than one and not for zero.
    if (Game.CoinsLeft < 1) OutOfCoins();
    // OutOfCoins leaves "Q" here when the caller stops, and that is acted on at once without
    // another key. After a "Y" a fresh key is awaited.
    if (Prompt.InputText != "Q") WaitForKey();
    // A reference, not a copy: it follows whatever a later wait puts in the prompt.
    const std::string& key = Prompt.InputText;
    // A, B and C become reels 1, 2 and 3.
    if (key == "A" || key == "B" || key == "C") AdjustWheel(key[0] - 'A' + 1);
    if (key == "R") {
      DrawGameScreen();
      for (int reel = 1; reel <= 3; ++reel) DrawReel(reel);
      // Back to the top of the loop, which draws the time and the coin panel that the cleared
      // screen lost.
      continue;
    }
    if (!OnTimeMachine() && key == "M") {
      // The coins must be turned back into score before the return, because the next machine's
      // coins are made from that score.
      CashOut();
      SaveJackpot();
      return MachineExit::ChooseAnother;
    }
    // Only Q gives true. Unlike M above, this way out neither cashes out nor saves the jackpot
    // here.
    if (InsertCoins(key)) return MachineExit::Leave;
  }
}

}  // namespace torvanix
