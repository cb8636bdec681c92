// The score-board bulletins, built line by line in CP437 and written with
// CR LF ends. The player file stays locked exclusively while they are
// written, so two nodes leaving at once write one board after the other.
#include "records/bulletins.h"

#include <algorithm>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/names.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "drivers/files.h"
#include "drivers/recordfile.h"
#include "records/players.h"
#include "records/records.h"

namespace torvanix {

namespace {

constexpr long PlacesShown = 10;
constexpr long RecordsShown = 2 + PlacesShown;
constexpr size_t BodyWidth = 59;
constexpr size_t ScoreWidth = 13;
constexpr size_t RipTitleWidth = 31;

const std::string Indent(11, ' ');
const std::string Side = "\xBA";
const std::string TopBorder = "\xD6" + std::string(BodyWidth, '\xC4') + "\xB7";
const std::string BottomBorder = "\xC8" + std::string(BodyWidth, '\xCD') + "\xBC";
const std::string RedFrame = "\x1b[1;41m";
const std::string BlueField = "\x1b[1;44m";
const std::string Reset = "\x1b[0m";

const std::vector<std::string> RipHeader = {
    "!|1K|*|1B0K0A0201DS0401000F080700000F0700000K|w0010271610|Y00000100",
    "!|1B460F0201DS0401000F080700000F07000046|1U7A8C00000000<>Enter<>^M",
    "!|1BH8140200LK040F0003010900000F070000H8|Y07000300",
};

struct BoardStyle {
  std::string Top, Bottom, Left, Right;
};

// Records 1 to 12 of the player file, as far as it goes.
struct BoardRecords {
  std::vector<PlayerRecord> Records;
};

BoardStyle MonoStyle() {
  return {Indent + TopBorder, Indent + BottomBorder, Side, Side};
}

// The sides carry colour only on a board written after the MONO one.
BoardStyle AnsiStyle(bool colouredSides) {
  BoardStyle style{Indent + RedFrame + " " + TopBorder + " " + Reset,
                   Indent + RedFrame + " " + BottomBorder + " " + Reset, Side, Side};
  if (colouredSides) {
    style.Left = RedFrame + " " + Side + BlueField;
    style.Right = RedFrame + Side + " " + Reset;
  }
  return style;
}

// Text written over base from position (counted from 1); base keeps its length.
std::string Overwrite(std::string base, long position, std::string_view text) {
  const size_t at = static_cast<size_t>(std::max(1L, position) - 1);
  if (at < base.size()) base.replace(at, std::min(text.size(), base.size() - at), text);
  return base;
}

// A text longer than the body is cut to it, so the frame stays whole.
std::string Centred(std::string_view text) {
  text = text.substr(0, BodyWidth);
  return Overwrite(std::string(BodyWidth, ' '), 30 - static_cast<long>(text.size()) / 2, text);
}

std::string Caption(const char* text) {
  const size_t side = (BodyWidth - std::string_view(text).size()) / 2;
  return std::string(side, ' ') + text + std::string(side, ' ');
}

// A name stored by an older run may still hold control bytes: they are left
// out here too, and the name padded back to its width so the columns hold.
std::string BoardName(const PlayerRecord& record) {
  return FixedText(PlainName(record.Name), NameWidth);
}

std::string HonourText(const PlayerRecord& record) {
  return TrimRight(BoardName(record)) + " with" + NumberText(record.Score) + " on " +
         record.LastPlayed;
}

std::string PlaceBody(long place, const BoardRecords& board) {
  std::string body = (place < 10 ? " " : "") + NumberText(static_cast<double>(place));
  const size_t index = static_cast<size_t>(place + 1);
  if (index >= board.Records.size()) return body + std::string(BodyWidth - body.size(), ' ');
  const PlayerRecord& record = board.Records[index];
  const std::string score = NumberText(record.Score);
  return body + " " + BoardName(record) + std::string(ScoreWidth - score.size(), ' ') + score +
         " " + record.LastPlayed + " ";
}

std::vector<std::string> Board(const BoardStyle& style, const BoardRecords& board) {
  auto framed = [&style](const std::string& body) {
    return Indent + style.Left + body + style.Right;
  };
  std::vector<std::string> lines = {
      style.Top,
      framed(Centred(Identity.ProgramTitle)),
      framed(Caption("Best Score Ever")),
      framed(Centred(HonourText(board.Records[0]))),
      framed(Caption("Last Months Top Score")),
      framed(Centred(HonourText(board.Records[1]))),
      framed(std::string(BodyWidth, ' ')),
  };
  for (long place = 1; place <= PlacesShown; ++place)
    lines.push_back(framed(PlaceBody(place, board)));
  lines.push_back(style.Bottom);
  return lines;
}

// Honour records missing from a file that has not been set up yet read as
// the fresh ones its first use writes.
BoardRecords ReadBoardRecords(const RecordFile& file) {
  BoardRecords board;
  const std::string bytes = RecordFileRead(file, 1, RecordsShown);
  for (size_t at = 0; at < bytes.size(); at += PlayerRecordLength)
    board.Records.push_back(
        DecodePlayerRecord(std::string_view(bytes).substr(at, PlayerRecordLength)));
  const PlayerRecord fresh{FixedText("No One", NameWidth), FixedText(ClockDate(), DateWidth), 0};
  while (board.Records.size() < 2) board.Records.push_back(fresh);
  return board;
}

std::string RipTitle() {
  const long position = FloorHalf(30 - static_cast<int>(Identity.ProgramTitle.size()));
  return Overwrite(std::string(RipTitleWidth, ' '), position, Identity.ProgramTitle);
}

// The ANSI board as it stands on disk, wrapped in the RIPscrip header.
void WriteRipBulletin() {
  std::vector<std::string> lines = RipHeader;
  lines.push_back("!|1U000000000000<>" + RipTitle() + "<>|w01062F0U11|H|#|#|#|#");
  for (std::string& line : TextFileRead(Config.AnsiBulletinPath)) lines.push_back(std::move(line));
  TextFileWriteLines(Config.RipBulletinPath, lines);
}

void WriteBulletinsOnce() {
  RecordFile file;
  RecordFileOpenForReading(file, Identity.PlayerFileName, PlayerRecordLength,
                           RecordLock::Exclusive);
  const BoardRecords board = ReadBoardRecords(file);
  const bool mono = !Config.MonoBulletin.empty();
  if (mono) TextFileWriteLines(Config.MonoBulletinPath, Board(MonoStyle(), board));
  if (!Config.AnsiBulletin.empty())
    TextFileWriteLines(Config.AnsiBulletinPath, Board(AnsiStyle(mono), board));
  if (!Config.AnsiBulletin.empty() && !Config.RipBulletin.empty()) WriteRipBulletin();
  RecordFileClose(file);
}

}  // namespace

void WriteBulletins() {
  Guarded(TrapLocation::Bulletins, WriteBulletinsOnce);
}

}  // namespace torvanix
