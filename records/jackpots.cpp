// The jackpot file and its listing. The file is read under a shared lock;
// every write (a machine's record, the defaults, the monthly reset) takes the
// exclusive lock, and the defaults and the reset replace the file whole.
#include "records/jackpots.h"

#include <algorithm>

#include "door/door.h"
#include "door/names.h"
#include "door/output.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "drivers/recordfile.h"

namespace torvanix {

namespace {

constexpr int JackpotRecords = 7;  // records past the seventh are kept, never read

constexpr size_t AmountAt = 0;
constexpr size_t WinnerAt = 4;
constexpr size_t DateAt = 34;
constexpr size_t PaidOutAt = 44;

constexpr const char* ListingHeader =
    " Machine              Last Winner,                  Last Date,     Jackpot ";
constexpr int ListingFirstRow = 6;
constexpr int WinnerColumn = 23;
constexpr int DateColumn = 53;
constexpr int AmountColumn = 69;

std::string DefaultJackpotFile() {
  const JackpotRecord fresh{0, FixedText("No One", NameWidth), FixedText(ClockDate(), DateWidth),
                            0};
  std::string bytes;
  for (int m = 1; m <= JackpotRecords; ++m) bytes += EncodeJackpotRecord(fresh);
  return bytes;
}

// The first seven records, whole and all of this month: only the month digits
// count, so a win in March of last year stands in March, and a date of a
// month yet to come (a clock set back) resets as well.
bool IsCurrentJackpotFile(const std::string& bytes) {
  if (bytes.size() < static_cast<size_t>(JackpotRecords * JackpotRecordLength)) return false;
  const std::string month = ClockDate().substr(0, 2);
  for (int m = 0; m < JackpotRecords; ++m) {
    if (bytes.compare(m * JackpotRecordLength + DateAt, 2, month) != 0) return false;
  }
  return true;
}

std::string ReadJackpotFile(RecordLock lock) {
  RecordFile file;
  RecordFileOpen(file, Identity.JackpotFileName, JackpotRecordLength, lock);
  std::string bytes = RecordFileRead(file, 1, JackpotRecords);
  RecordFileClose(file);
  return bytes;
}

// Under the exclusive lock the file is looked at again: another node may have
// rebuilt it meanwhile.
void RebuildStaleJackpotFile() {
  RecordFile file;
  RecordFileOpen(file, Identity.JackpotFileName, JackpotRecordLength, RecordLock::Exclusive);
  if (!IsCurrentJackpotFile(RecordFileRead(file, 1, JackpotRecords)))
    RecordFileReplace(file, DefaultJackpotFile());
  RecordFileClose(file);
}

void LoadJackpotsOnce() {
  std::string bytes = ReadJackpotFile(RecordLock::Shared);
  while (!IsCurrentJackpotFile(bytes)) {
    RebuildStaleJackpotFile();
    bytes = ReadJackpotFile(RecordLock::Shared);
  }
  for (int m = 1; m <= JackpotRecords; ++m)
    JackpotTable[m] = DecodeJackpotRecord(
        std::string_view(bytes).substr((m - 1) * JackpotRecordLength, JackpotRecordLength));
}

void ShowJackpotLine(int m, const char* name) {
  const JackpotRecord& record = JackpotTable[m];
  const int row = ListingFirstRow + m;
  MoveCursor(row, 2);
  PrintYellow(std::to_string(m) + ". ");
  PrintWhite(name);
  MoveCursor(row, WinnerColumn);
  PrintWhite(std::string(record.WinnerName));
  MoveCursor(row, DateColumn);
  PrintWhite(std::string(record.WinDate));
  MoveCursor(row, AmountColumn);
  PrintWhite(NumberDigits(record.Amount));
  NewLine();
}

}  // namespace

std::string EncodeJackpotRecord(const JackpotRecord& record) {
  std::string bytes(JackpotRecordLength, '\0');
  PutInt32(bytes, AmountAt, record.Amount);
  bytes.replace(WinnerAt, NameWidth, FixedText(record.WinnerName, NameWidth));
  bytes.replace(DateAt, DateWidth, FixedText(record.WinDate, DateWidth));
  PutInt32(bytes, PaidOutAt, record.PaidOut);
  return bytes;
}

// A winner an older run stored with control bytes in the name comes out
// plain, at the same width, for the listing and the machines' screens.
JackpotRecord DecodeJackpotRecord(std::string_view bytes) {
  return {GetInt32(bytes, AmountAt),
          FixedText(PlainName(bytes.substr(WinnerAt, NameWidth)), NameWidth),
          std::string(bytes.substr(DateAt, DateWidth)), GetInt32(bytes, PaidOutAt)};
}

void LoadJackpots() {
  Guarded(TrapLocation::JackpotLoad, LoadJackpotsOnce);
}

JackpotRecord MergedJackpot(const JackpotRecord& stored, const JackpotRecord& opened,
                            const JackpotRecord& played, bool won) {
  const double others = static_cast<double>(stored.Amount) - opened.Amount;
  const double ours = static_cast<double>(played.Amount) - opened.Amount;
  JackpotRecord merged = won ? played : stored;
  merged.Amount = StoredWhole(won ? played.Amount + std::max(0.0, others) : stored.Amount + ours);
  merged.PaidOut =
      StoredWhole(static_cast<double>(stored.PaidOut) + played.PaidOut - opened.PaidOut);
  return merged;
}

void SaveJackpotChange(int machine, const JackpotRecord& opened, const JackpotRecord& played,
                       bool won) {
  Guarded(TrapLocation::JackpotWrite, [&] {
    RecordFile file;
    RecordFileOpen(file, Identity.JackpotFileName, JackpotRecordLength, RecordLock::Exclusive);
    const std::string bytes = RecordFileRead(file, machine, 1);
    const JackpotRecord stored =
        bytes.size() == JackpotRecordLength ? DecodeJackpotRecord(bytes) : opened;
    const JackpotRecord merged = MergedJackpot(stored, opened, played, won);
    RecordFileWrite(file, machine, EncodeJackpotRecord(merged));
    RecordFileClose(file);
    JackpotTable[machine] = merged;
  });
}

// Written from memory without reading the file first.
void WriteJackpotRecord(int machine) {
  Guarded(TrapLocation::JackpotWrite, [machine] {
    RecordFile file;
    RecordFileOpen(file, Identity.JackpotFileName, JackpotRecordLength, RecordLock::Exclusive);
    RecordFileWrite(file, machine, EncodeJackpotRecord(JackpotTable[machine]));
    RecordFileClose(file);
  });
}

void ShowJackpots(std::span<const char* const> names) {
  ClearScreen();
  for (int i = 0; i < 5; ++i) NewLine();
  PrintBlueOnWhite(ListingHeader);
  const int count = std::min(static_cast<int>(names.size()), JackpotRecords);
  for (int m = 1; m <= count; ++m) ShowJackpotLine(m, names[m - 1]);
  NewLine();
}

}  // namespace torvanix
