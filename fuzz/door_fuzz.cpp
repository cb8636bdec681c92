// The whole door in process, as a board starts it: TORVANIX.cfg, the drop
// file, TORVANIX.DAT, TORVANIX.PLY, the caller's bytes and the sysop's keys
// all come from the input, and the call runs on the test clock to its end.
// Input: four bytes (the command line, the day, the hour, flags), then six
// parts: the configuration, the drop file, the jackpot file, the player
// file, the caller's bytes and the local keys, the last two in pieces that
// each arrive at a wait of their own. Flag 1: the caller hangs up (and a
// hang-up signal comes) once the bytes run out, and the door must be gone
// within a second of test time; without it the door must end by itself
// (its idle time-out, the caller's time) or wait for ever at a local prompt.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz/fuzzhost.h"
#include "shell/doormain.h"

namespace {

using namespace torvanix;

constexpr size_t HeaderBytes = 4;

struct Start {
  const char* CommandLine;
  const char* DropFile;  // the name it is written under; nullptr: none
};

constexpr Start Starts[] = {{"DOOR.SYS", "DOOR.SYS"},
                            {"SFDOORS.DAT", "sfdoors.dat"},
                            {"CALLINFO.BBS", "CALLINFO.BBS"},
                            {"DOOR32.SYS", "door32.sys"},
                            {"LOCAL", nullptr},
                            {"", nullptr}};

// A waiting door passes its remaining pieces and then this many waits
// before the run counts as one that never ends.
constexpr long WaitsAfterTheScript = 5000;
// Of test time from the hang-up to the end of the run.
constexpr double HangUpSeconds = 1;

// Paged on the caller's screen.
std::string Instructions() {
  std::string text;
  for (int line = 1; line <= 30; ++line)
    text += "How to play, line " + std::to_string(line) + "\r\n";
  return text;
}

// Every file the door writes stays in the scratch directory: a path in the
// settings loses its separators.
std::string WithoutPaths(std::string_view settings) {
  std::string text(settings);
  std::replace(text.begin(), text.end(), '/', '_');
  std::replace(text.begin(), text.end(), '\\', '_');
  return text;
}

void WriteIfGiven(const char* name, std::string_view bytes) {
  if (!bytes.empty()) fuzz::WriteFile(name, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HeaderBytes) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Start& start = Starts[data[0] % std::size(Starts)];
  const auto parts = fuzz::SplitParts(input.substr(HeaderBytes), 6);
  fuzz::EnterEmptyDirectory();
  fuzz::WriteFile("TORVANIX.cfg", WithoutPaths(parts[0]));
  if (start.DropFile != nullptr) fuzz::WriteFile(start.DropFile, parts[1]);
  WriteIfGiven("TORVANIX.DAT", parts[2]);
  WriteIfGiven("TORVANIX.PLY", parts[3]);
  fuzz::WriteFile("TORVANIX.INS", Instructions());
  fuzz::FreshRun(data[1], data[2]);
  fuzz::WaitScript script{fuzz::SplitPieces(parts[4]), fuzz::SplitPieces(parts[5]),
                          (data[3] & 1) != 0};
  script.WaitLimit =
      static_cast<long>(std::max(script.Caller.size(), script.Local.size())) + WaitsAfterTheScript;
  const bool hangUp = script.HangUpAtEnd;
  fuzz::PlayAtWaits(std::move(script));
  bool ended = true;
  try {
    fuzz::Require(DoorMain(start.CommandLine) == 0, "the exit code is always 0");
  } catch (const fuzz::RunTooLong&) {
    ended = false;
  }
  if (!hangUp) return 0;
  fuzz::Require(ended, "a call ends once its caller has hung up");
  fuzz::Require(fuzz::SecondsSinceHangUp() <= HangUpSeconds,
                "a hang-up is honoured within a second");
  return 0;
}
