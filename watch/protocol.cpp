// The watch protocol, the same on both sides: the hello, the frames that
// bring a watcher's screen memory up to the door's, and the key bytes.
#include "watch/watch.h"

#include <algorithm>

#include "door/text.h"

namespace torvanix {

namespace {

constexpr char FieldSeparator = '\t';
// Counts include the hello word itself, which is field 0.
constexpr size_t HelloFields = 7;
constexpr size_t OlderHelloFields = 6;  // no character set
constexpr size_t CellsHeader = 4;
constexpr size_t CursorRecordSize = 4;

// A field of the hello: tabs and line ends inside it would split it.
std::string Field(std::string text) {
  // The text was passed by value, so blanking the separators leaves the call's own strings as they
  // were.
  for (char& c : text) {
    if (c == FieldSeparator || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// The views point into line's characters and last no longer than they do. Empty fields are kept,
// so "a", tab, tab, "b" gives three: a call with no machine yet still has its later fields at the
// right index.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t tab = line.find(FieldSeparator);
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

bool SameCell(const ScreenCell& a, const ScreenCell& b) {
  return a.Char == b.Char && a.Attr == b.Attr;
}

void AppendCells(std::string& frame, const ScreenMemory& screen, int row, int first, int last) {
  frame += WatchCellsRecord;
  frame += static_cast<char>(row + 1);
  frame += static_cast<char>(first + 1);
  frame += static_cast<char>(last - first + 1);
  for (int c = first; c <= last; ++c) {
    frame += static_cast<char>(screen.Cells[row][c].Char);
    frame += static_cast<char>(screen.Cells[row][c].Attr);
  }
}

// One row's changed cells, from the first to the last that differ.
void AppendRowChanges(std::string& frame, const ScreenMemory& screen, const WatchShown& shown,
                      int row) {
  // Unchanged cells between two changed ones are sent too: changes at indexes 3 and 7 make one
  // record with column 4, count 5 and 4 + 2 * 5 = 14 bytes.
  int first = -1;
  int last = -1;
  for (int c = 0; c < ScreenColumns; ++c) {
    if (shown.Valid && SameCell(shown.Cells[row][c], screen.Cells[row][c])) continue;
    if (first < 0) first = c;
    last = c;
  }
  if (first >= 0) AppendCells(frame, screen, row, first, last);
}

bool CursorMoved(const ScreenMemory& screen, const WatchShown& shown) {
  return !shown.Valid || shown.CursorRow != screen.CursorRow ||
         shown.CursorColumn != screen.CursorColumn || shown.CursorVisible != screen.CursorVisible;
}

// Plain char may be signed; without the cast a character such as 0xB0 could read as -80.
uint8_t Byte(std::string_view bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]);
}

// One 'C' record at the front of bytes: its size, 0 when not yet whole, or
// false when it names cells off the screen.
bool ApplyCells(std::string_view bytes, ScreenMemory& screen, size_t& size) {
  size = 0;
  if (bytes.size() < CellsHeader) return true;
  const int row = Byte(bytes, 1);
  const int column = Byte(bytes, 2);
  const int count = Byte(bytes, 3);
  // Checked before waiting for the cells, so a bad header is refused at once and the loop below
  // stays inside Cells. Column 79 with count 2 ends at 80 and passes; count 3 would end at 81.
  if (row < 1 || row > ScreenRows || column < 1 || count < 1 ||
      column + count - 1 > ScreenColumns) {
    return false;
  }
  const size_t whole = CellsHeader + 2 * static_cast<size_t>(count);
  // Nothing is written for a partial record, as WatchApply parses it again from its first byte
  // once more has come.
  if (bytes.size() < whole) return true;
  for (int i = 0; i < count; ++i) {
    ScreenCell& cell = screen.Cells[row - 1][column - 1 + i];
    cell.Char = Byte(bytes, CellsHeader + 2 * i);
    cell.Attr = Byte(bytes, CellsHeader + 2 * i + 1);
  }
  size = whole;
  return true;
}

bool ApplyCursor(std::string_view bytes, ScreenMemory& screen, size_t& size) {
  size = 0;
  if (bytes.size() < CursorRecordSize) return true;
  const int row = Byte(bytes, 1);
  const int column = Byte(bytes, 2);
  const int shown = Byte(bytes, 3);
  if (row < 1 || row > ScreenRows || column < 1 || column > ScreenColumns + 1 || shown > 1) {
    return false;
  }
  screen.CursorRow = row;
  screen.CursorColumn = column;
  screen.CursorVisible = shown == 1;
  size = CursorRecordSize;
  return true;
}

}  // namespace

std::string WatchHello(const WatchCall& call) {
  std::string line = WatchHelloWord;
  // The order here is the one WatchParseHello reads back by index.
  for (const std::string& field : {std::to_string(call.Node), std::to_string(call.Pid), call.Caller,
                                   call.MinutesLeft, call.Machine, call.Charset}) {
    line += FieldSeparator + Field(field);
  }
  return line + "\n";
}

bool WatchParseHello(std::string_view line, WatchCall& call) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  const std::vector<std::string_view> fields = SplitFields(line);
  const bool known = fields.size() == HelloFields || fields.size() == OlderHelloFields;
  // The count is tested first, so the indexes below exist. call is filled only after every check
  // has passed, and its Path is left to the caller.
  if (!known || fields[0] != WatchHelloWord) return false;
  const long node = DigitsValue(fields[1]);
  const long pid = DigitsValue(fields[2]);
  if (node < 0 || pid < 0) return false;
  call.Node = static_cast<int>(node);
  call.Pid = pid;
  call.Caller = fields[3];
  call.MinutesLeft = fields[4];
  call.Machine = fields[5];
  call.Charset = fields.size() == HelloFields ? fields[6] : std::string_view();
  return true;
}

std::string WatchFrame(const ScreenMemory& screen, WatchShown& shown) {
  std::string frame;
  for (int row = 0; row < ScreenRows; ++row) AppendRowChanges(frame, screen, shown, row);
  if (frame.empty() && !CursorMoved(screen, shown)) return "";
  // Sent even when only cells changed, since WatchApply counts a frame by its cursor record.
  frame += WatchCursorRecord;
  // Clamped to the range ApplyCursor accepts; a value outside it would make the watcher refuse the
  // frame.
  frame += static_cast<char>(std::clamp(screen.CursorRow, 1, ScreenRows));
  frame += static_cast<char>(std::clamp(screen.CursorColumn, 1, ScreenColumns + 1));
  frame += static_cast<char>(screen.CursorVisible ? 1 : 0);
  std::copy(&screen.Cells[0][0], &screen.Cells[0][0] + ScreenRows * ScreenColumns,
            &shown.Cells[0][0]);
  // The screen's own values are kept, not the clamped ones: CursorMoved compares against the
  // screen, and a clamped copy would look moved at every pass.
  shown.CursorRow = screen.CursorRow;
  shown.CursorColumn = screen.CursorColumn;
  shown.CursorVisible = screen.CursorVisible;
  shown.Valid = true;
  return frame;
}

bool WatchApply(std::string_view bytes, ScreenMemory& screen, size_t& taken, int& frames) {
  taken = 0;
  frames = 0;
  while (taken < bytes.size()) {
    const std::string_view rest = bytes.substr(taken);
    size_t size = 0;
    bool known = true;
    if (rest[0] == WatchCellsRecord) {
      known = ApplyCells(rest, screen, size);
    } else if (rest[0] == WatchCursorRecord) {
      known = ApplyCursor(rest, screen, size);
      if (size > 0) ++frames;
    } else {
      // A WatchFullRecord ends up here as well. taken stops just before the refused byte, which
      // lets ApplyPending look at it.
      known = false;
    }
    if (!known) return false;
    if (size == 0) return true;  // the rest comes with the next read
    taken += size;
  }
  return true;
}

void WatchTakeKeys(std::string& partial, std::string_view bytes, std::deque<std::string>& keys) {
  for (const char byte : bytes) {
    if (!partial.empty()) {
      // Whatever follows a zero byte completes the key, even another zero: 0, 72, 97 gives a
      // two-byte key and then "a".
      keys.push_back(partial + byte);
      partial.clear();
    } else if (byte == '\0') {
      // Built with a length, because assigning "\0" would leave partial empty and lose the mark
      // that a scan code is due.
      partial = std::string(1, '\0');
    } else {
      keys.emplace_back(1, byte);
    }
  }
}

// IsSocketName finds calls by this beginning and ending, so they must change together.
std::string WatchSocketName(int node, long pid) {
  return ".torvanix-" + std::to_string(node) + "-" + std::to_string(pid) + ".watch";
}

}  // namespace torvanix
