// The seat lock of the caller's name, taken after the logon and held until
// the call ends.
#include "door/seat.h"

#include "door/door.h"
#include "door/endcall.h"
#include "door/names.h"
#include "door/output.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "drivers/files.h"
#include "drivers/process.h"
#include "drivers/systemlog.h"

namespace torvanix {

namespace {

constexpr char SeatTakenText[] =
    "You are already in Torvanix on another node; returning you to the BBS.";

// The seat this call holds; never more than one.
struct SeatState {
  int Fd = -1;
  std::string Path;
};

SeatState Seat;

std::string Hex(std::string_view bytes) {
  constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += Digits[byte >> 4];
    text += Digits[byte & 15];
  }
  return text;
}

[[noreturn]] void RefuseSecondSeat() {
  Output.TextBuffer = Call.Lines[DropLine::Name] +
                      " already in the door: a second call refused on " + ClockDate() + " at " +
                      ClockTime();
  LogError(Identity.BaseName);
  NewLine();
  PrintWhite(SeatTakenText);
  NewLine();
  Output.TextBuffer.clear();
  ExitProgram(Output.TextBuffer);
}

}  // namespace

std::string SeatKey(std::string_view name, size_t width) {
  return TrimRight(PlainName(name).substr(0, width));
}

std::string SeatFileName(const std::string& key) {
  return ".torvanix-" + Hex(key) + ".seat";
}

void TakeSeatOrLeave(const std::string& key) {
  SeatRelease();
  const std::string path = SeatFileName(key);
  int fd = -1;
  try {
    fd = FileLockTakeNow(path);
  } catch (const RunTimeError& error) {
    // A directory the door may not create the seat in (or one where its
    // name is taken by something that is no file) costs the rule, not the
    // call: the system log says why.
    SystemLogLine("no seat " + path + ": error " + std::to_string(error.Code) + " " +
                  RunTimeErrorCause(error));
    return;
  }
  if (fd < 0) RefuseSecondSeat();
  Seat.Fd = fd;
  Seat.Path = path;
}

void SeatRelease() {
  FileLockRelease(Seat.Fd, Seat.Path);
  Seat = SeatState{};
}

}  // namespace torvanix
