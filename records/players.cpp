// The player file and the top-scores screen. Finding the caller, storing and
// ranking take the exclusive lock for the whole of their work, since each of
// them writes; the listing reads under a shared lock. The first-use file, the
// roll-over and the ranking replace the file whole.
#include "records/players.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "door/door.h"
#include "door/names.h"
#include "door/output.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "drivers/recordfile.h"

namespace torvanix {

namespace {

constexpr long FirstPlayerRecord = 3;  // 1 is the year's best, 2 last month's top
constexpr long TopScoresShown = 17;
constexpr long ScanChunk = 1024;     // records read at a time while looking for the caller
constexpr double MonthLimit = 1e15;  // past any YYYYMM, well inside a long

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

// A byte PlainName changes: a control byte or CP437's blank.
bool MadePlainByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127 || byte == 255;
}

bool MadePlain(std::string_view name) {
  return std::any_of(name.begin(), name.end(), MadePlainByte);
}

// YYYYMM of a MM-DD-YYYY date: its last four characters followed by its
// first two, read as a number. A damaged date whose number no month count
// can hold (an exponent in it: "2E99") reads as 0, as a date of letters
// does: an ended month, so the next call rolls it over and out of the file.
long MonthNumber(std::string_view date) {
  if (date.size() < 4) return 0;
  const double month =
      TextValue(std::string(date.substr(date.size() - 4)) + std::string(date.substr(0, 2)));
  return std::fabs(month) < MonthLimit ? static_cast<long>(month) : 0;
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
size_t StoredAt(std::string_view bytes, size_t first, size_t count, const PlayerRecord& current) {
  for (size_t i = first; i < count; ++i) {
    if (IsSamePlayer(RecordAt(bytes, i).substr(NameAt, NameWidth), current.Name)) return i;
  }
  return count;
}

struct RankedRecord {
  int32_t Score;
  size_t Index;
};

// Any file: the records stable-sorted by score, the caller's record written
// where its score puts it. True when the bytes changed.
bool StableSortPlayers(std::string& bytes, size_t first, size_t count,
                       const PlayerRecord& current) {
  const size_t stored = StoredAt(bytes, first, count, current);
  std::vector<RankedRecord> order;
  order.reserve(count - first);
  for (size_t i = first; i < count; ++i)
    order.push_back({i == stored ? current.Score : GetInt32(RecordAt(bytes, i), ScoreAt), i});
  std::stable_sort(order.begin(), order.end(),
                   [](const RankedRecord& a, const RankedRecord& b) { return a.Score > b.Score; });
  const std::string caller = EncodePlayerRecord(current);
  bool changed = stored < count && RecordAt(bytes, stored) != caller;
  std::string ranked;
  ranked.reserve(bytes.size());
  ranked.append(bytes, 0, first * PlayerRecordLength);
  for (const RankedRecord& r : order) {
    changed |= r.Index != ranked.size() / PlayerRecordLength;
    ranked.append(r.Index == stored ? std::string_view(caller) : RecordAt(bytes, r.Index));
  }
  ranked.append(bytes, count * PlayerRecordLength);
  bytes.swap(ranked);
  return changed;
}

// What one pass over records 3 on finds: the caller's record (the first of
// the same name), whether the others are in descending order, and the
// caller's place as a stable sort gives it among them: after every higher
// score and after the equal scores that stood before it.
struct Ranking {
  size_t Stored;
  size_t Place;
  bool InOrder = true;
};

Ranking RankingOf(std::string_view bytes, size_t first, size_t count, const PlayerRecord& current) {
  Ranking ranking{count, first};
  int32_t previous = std::numeric_limits<int32_t>::max();
  for (size_t i = first; i < count && ranking.InOrder; ++i) {
    const std::string_view record = RecordAt(bytes, i);
    if (ranking.Stored == count && IsSamePlayer(record.substr(NameAt, NameWidth), current.Name)) {
      ranking.Stored = i;
      continue;
    }
    const int32_t score = GetInt32(record, ScoreAt);
    ranking.InOrder = score <= previous;
    previous = score;
    ranking.Place += score > current.Score || (score == current.Score && ranking.Stored == count);
  }
  return ranking;
}

// The caller's record taken out at from and written at to, the records
// between shifted one place toward from. True when the bytes changed.
bool MoveCaller(std::string& bytes, size_t from, size_t to, const PlayerRecord& current) {
  const std::string caller = EncodePlayerRecord(current);
  const bool changed = from != to || RecordAt(bytes, from) != caller;
  char* records = bytes.data();
  constexpr size_t Length = PlayerRecordLength;
  if (to < from)
    std::memmove(records + (to + 1) * Length, records + to * Length, (from - to) * Length);
  if (to > from)
    std::memmove(records + from * Length, records + (from + 1) * Length, (to - from) * Length);
  std::memcpy(records + to * Length, caller.data(), Length);
  return changed;
}

// The file after the caller's record is written and the players are ranked:
// records 3 on in descending Score, equal scores in their file order (what
// swapping neighbours until no pair is out of order leaves); the honour
// records and any part-record at the end stay as they were. The file is
// nearly always ranked but for the caller, who then only moves; anything
// else is sorted. True when the bytes changed.
bool RankPlayers(std::string& bytes, const PlayerRecord& current) {
  const size_t count = bytes.size() / PlayerRecordLength;
  const size_t first = FirstPlayerRecord - 1;
  if (count <= first) return false;
  const Ranking ranking = RankingOf(bytes, first, count, current);
  if (!ranking.InOrder) return StableSortPlayers(bytes, first, count, current);
  if (ranking.Stored == count) return false;
  return MoveCaller(bytes, ranking.Stored, ranking.Place, current);
}

void StorePlayerAndSortOnce() {
  RecordFile file;
  RecordFileOpen(file, Identity.PlayerFileName, PlayerRecordLength, RecordLock::Exclusive);
  std::string bytes = RecordFileReadAll(file);
  if (RankPlayers(bytes, CurrentPlayer)) RecordFileReplace(file, bytes);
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
    Output.BlinkNext = true;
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
// looks at every record, so a first byte that stays as it is and differs
// settles most of them, and only a name that is not plain already is made
// plain to compare.
bool IsSamePlayer(std::string_view storedName, std::string_view name) {
  const std::string_view wanted = WithoutTrailingSpaces(name.substr(0, NameWidth));
  if (!wanted.empty() && !storedName.empty() && storedName[0] != wanted[0] &&
      !MadePlainByte(storedName[0]))
    return false;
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
