// The player file and the top-scores screen. Finding the caller, storing and
// ranking take the exclusive lock for the whole of their work, since each of
// them writes; the listing reads under a shared lock. The first-use file, the
// roll-over and the ranking replace the file whole.
#include "records/players.h"

#include <algorithm>
#include <vector>

#include "door/door.h"
#include "door/names.h"
#include "door/output.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "drivers/recordfile.h"
#include "game/game.h"

namespace torvanix {

namespace {

constexpr long FirstPlayerRecord = 3;  // 1 is the year's best, 2 last month's top
constexpr long TopScoresShown = 17;
constexpr long ScanChunk = 1024;  // records read at a time while looking for the caller

constexpr size_t NameAt = 0;
constexpr size_t DateAt = 30;
constexpr size_t ScoreAt = 40;

constexpr const char* HonourCaptions[] = {"", "Best Score This Year", "Last Months Top Score"};

enum class Found { Caller, RollOver, Nobody };

struct PlayerSearch {
  Found Kind = Found::Nobody;
  long Number = 0;  // the record found, or the record to append at
  PlayerRecord Record;
};

std::string_view WithoutTrailingSpaces(std::string_view text) {
  const size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// Whether PlainName changes the name: a control byte or CP437's blank in it.
bool MadePlain(std::string_view name) {
  bool changed = false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    changed |= byte < 32 || byte == 127 || byte == 255;
  }
  return changed;
}

// YYYYMM of a MM-DD-YYYY date: its last four characters followed by its
// first two, read as a number.
long MonthNumber(std::string_view date) {
  if (date.size() < 4) return 0;
  return static_cast<long>(
      TextValue(std::string(date.substr(date.size() - 4)) + std::string(date.substr(0, 2))));
}

std::string_view RecordAt(std::string_view bytes, size_t index) {
  return bytes.substr(index * PlayerRecordLength, PlayerRecordLength);
}

PlayerRecord NewPlayer(std::string_view name, const std::string& today) {
  return {FixedText(name, NameWidth), FixedText(today, DateWidth), 0};
}

// In record order from 3: a record of an earlier month means the month has
// ended (in a ranked file it is the ended month's top player); otherwise the
// caller's record, or the first record past the last whole one.
PlayerSearch SearchPlayers(const RecordFile& file, std::string_view caller, long month) {
  const long count = RecordFileCount(file);
  for (long first = FirstPlayerRecord; first <= count; first += ScanChunk) {
    const std::string chunk = RecordFileRead(file, first, ScanChunk);
    for (size_t i = 0; i < chunk.size() / PlayerRecordLength; ++i) {
      const std::string_view record = RecordAt(chunk, i);
      const long number = first + static_cast<long>(i);
      if (month > MonthNumber(record.substr(DateAt, DateWidth)))
        return {Found::RollOver, number, DecodePlayerRecord(record)};
      if (IsSamePlayer(record.substr(NameAt, NameWidth), caller))
        return {Found::Caller, number, DecodePlayerRecord(record)};
    }
  }
  return {Found::Nobody, std::max(count + 1, FirstPlayerRecord), {}};
}

std::string FirstUseFile(std::string_view caller, const std::string& today) {
  const PlayerRecord nobody = NewPlayer("No One", today);
  return EncodePlayerRecord(nobody) + EncodePlayerRecord(nobody) +
         EncodePlayerRecord(NewPlayer(caller, today));
}

// The ended month's top player becomes last month's top score, and the
// year's best when higher; at a change of year the best restarts from 0.
std::string RolledOverFile(const RecordFile& file, const PlayerRecord& top, long month) {
  const std::string honours = RecordFileRead(file, 1, 2);
  PlayerRecord best = DecodePlayerRecord(RecordAt(honours, 0));
  if (month / 100 != MonthNumber(top.LastPlayed) / 100) best.Score = 0;
  if (top.Score > best.Score) best = top;
  return EncodePlayerRecord(best) + EncodePlayerRecord(top);
}

void FindPlayerOnce() {
  const std::string& caller = Call.Lines[DropLine::Name];
  const std::string today = ClockDate();
  RecordFile file;
  RecordFileOpen(file, Identity.PlayerFileName, PlayerRecordLength, RecordLock::Exclusive);
  for (;;) {
    if (RecordFileCount(file) == 0) {
      RecordFileReplace(file, FirstUseFile(caller, today));
      continue;
    }
    const PlayerSearch search = SearchPlayers(file, caller, MonthNumber(today));
    if (search.Kind == Found::RollOver) {
      RecordFileReplace(file, RolledOverFile(file, search.Record, MonthNumber(today)));
      continue;
    }
    CurrentPlayer = search.Kind == Found::Caller ? search.Record : NewPlayer(caller, today);
    CurrentPlayer.LastPlayed = FixedText(today, DateWidth);
    RecordFileWrite(file, search.Number, EncodePlayerRecord(CurrentPlayer));
    break;
  }
  RecordFileClose(file);
}

// The caller's record in the ranked part of the file: the first record of
// the same name, or none.
size_t StoredAt(const std::string& bytes, size_t first, size_t count, const PlayerRecord& current) {
  for (size_t i = first; i < count; ++i) {
    if (IsSamePlayer(RecordAt(bytes, i).substr(NameAt, NameWidth), current.Name)) return i;
  }
  return count;
}

struct RankedRecord {
  int32_t Score;
  size_t Index;
};

// The file after the caller's record is written and the players are ranked:
// records 3 on in descending Score, equal scores in their file order (what
// swapping neighbours until no pair is out of order leaves); the honour
// records and any part-record at the end stay as they were.
std::string RankedPlayerFile(const std::string& bytes, const PlayerRecord& current) {
  const size_t count = bytes.size() / PlayerRecordLength;
  const size_t first = FirstPlayerRecord - 1;
  if (count <= first) return bytes;
  const size_t stored = StoredAt(bytes, first, count, current);
  std::vector<RankedRecord> order;
  order.reserve(count - first);
  for (size_t i = first; i < count; ++i)
    order.push_back({i == stored ? current.Score : GetInt32(RecordAt(bytes, i), ScoreAt), i});
  std::stable_sort(order.begin(), order.end(),
                   [](const RankedRecord& a, const RankedRecord& b) { return a.Score > b.Score; });
  std::string ranked = bytes.substr(0, first * PlayerRecordLength);
  ranked.reserve(bytes.size());
  for (const RankedRecord& r : order)
    ranked +=
        r.Index == stored ? EncodePlayerRecord(current) : std::string(RecordAt(bytes, r.Index));
  ranked += bytes.substr(count * PlayerRecordLength);
  return ranked;
}

void StorePlayerAndSortOnce() {
  RecordFile file;
  RecordFileOpen(file, Identity.PlayerFileName, PlayerRecordLength, RecordLock::Exclusive);
  const std::string bytes = RecordFileReadAll(file);
  const std::string ranked = RankedPlayerFile(bytes, CurrentPlayer);
  if (ranked != bytes) RecordFileReplace(file, ranked);
  RecordFileClose(file);
}

std::string ReadTopScores() {
  RecordFile file;
  RecordFileOpenForReading(file, Identity.PlayerFileName, PlayerRecordLength, RecordLock::Shared);
  std::string bytes = RecordFileRead(file, 1, TopScoresShown);
  RecordFileClose(file);
  return bytes;
}

std::string ScoreText(const PlayerRecord& record) {
  return " with" + NumberText(record.Score) + " on " + record.LastPlayed;
}

void ShowHonourRecord(long number, const PlayerRecord& record) {
  PrintWhiteOnBlue(HonourCaptions[number]);
  NewLine();
  PrintRed(std::string(WithoutTrailingSpaces(record.Name)) + ScoreText(record));
  NewLine();
  NewLine();
}

// The caller's own line blinks.
void ShowContender(const PlayerRecord& record) {
  std::string text = record.Name + ScoreText(record);
  if (IsSamePlayer(record.Name, Call.Lines[DropLine::Name])) {
    Output.BlinkNext = 1;
    PrintWhite(text);
  } else {
    PrintGreen(text);
  }
  NewLine();
}

}  // namespace

std::string EncodePlayerRecord(const PlayerRecord& record) {
  std::string bytes(PlayerRecordLength, '\0');
  bytes.replace(NameAt, NameWidth, FixedText(record.Name, NameWidth));
  bytes.replace(DateAt, DateWidth, FixedText(record.LastPlayed, DateWidth));
  PutInt32(bytes, ScoreAt, record.Score);
  return bytes;  // the reserved fields stay zero
}

// A name an older run stored with control bytes in it comes out plain, at
// the same width: it reaches the top scores, the caller's record and the
// bulletins.
PlayerRecord DecodePlayerRecord(std::string_view bytes) {
  return {FixedText(PlainName(bytes.substr(NameAt, NameWidth)), NameWidth),
          std::string(bytes.substr(DateAt, DateWidth)), GetInt32(bytes, ScoreAt)};
}

// The stored name as it is decoded: a caller whose old record holds an
// escape finds it under the plain name the door now gives him. The goodbye
// looks at every record, so only a name that is not plain already is made
// plain to compare.
bool IsSamePlayer(std::string_view storedName, std::string_view name) {
  const std::string_view wanted = WithoutTrailingSpaces(name.substr(0, NameWidth));
  const std::string_view stored = WithoutTrailingSpaces(storedName.substr(0, NameWidth));
  if (stored == wanted) return true;
  if (stored.size() < wanted.size() || !MadePlain(stored)) return false;
  return WithoutTrailingSpaces(PlainName(stored)) == wanted;
}

void FindPlayer() {
  Guarded(TrapLocation::PlayerFind, FindPlayerOnce);
}

// A caller whose record is gone (another node rolled the month over) is not
// written; the players are ranked all the same.
void StorePlayerAndSort() {
  Guarded(TrapLocation::PlayerStore, StorePlayerAndSortOnce);
}

void CashOut() {
  Game.CoinsLeft += Game.CoinsWon;
  Game.CoinsWon = 0;
  const int m = Game.MachineNumber;
  if (m >= 1 && m < TimeMachine)
    CurrentPlayer.Score = StoredWhole(Game.CoinsLeft * Machines[m].CoinValue);
}

// The text window both screens share.
constexpr int WindowRows = 23;

void ShowTopScores() {
  ClearScreen();
  std::string bytes;
  Guarded(TrapLocation::TopScores, [&bytes] { bytes = ReadTopScores(); });
  const long count = static_cast<long>(bytes.size() / PlayerRecordLength);
  int rows = 0;  // rows of the window the list fills
  for (long number = 1; number <= count; ++number) {
    const PlayerRecord record = DecodePlayerRecord(RecordAt(bytes, number - 1));
    if (number < FirstPlayerRecord) {
      ShowHonourRecord(number, record);
      rows += 3;
      continue;
    }
    if (number == FirstPlayerRecord) {
      PrintWhiteOnBlue("The Top" + NumberText(count) + " Contenders");
      NewLine();
      ++rows;
    }
    ShowContender(record);
    ++rows;
  }
  // A full list leaves the prompt the window's last row: a blank line
  // before it would scroll the console's window and not the caller's.
  if (rows < WindowRows - 1) NewLine();
  PressEnterPrompt();
}

}  // namespace torvanix
