// The fuzz targets' scratch directory, input framing, fresh run state and
// scripted waits.
#include "fuzz/fuzzhost.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "door/door.h"
#include "drivers/clock.h"
#include "drivers/console.h"
#include "drivers/signals.h"
#include "drivers/testhost.h"
#include "drivers/testline.h"
#include "shell/doormain.h"
#include "shell/errortrap.h"
#include "shell/menu.h"
#include "shell/shell.h"

namespace torvanix::fuzz {

namespace {

constexpr double PieceSeconds = 0.01;  // the test time a wait that got bytes takes
// Once a script without a hang-up has run out, each wait takes at least
// this long, as on a busy host (a wait's time is its least): the door's
// deadlines (the idle warning and time-out, the caller's time) come in a
// few hundred waits.
constexpr double QuietSeconds = 1;

// Local keys wait in a queue the hot keys search at every character the
// door prints: keys are typed only while few wait, as a sysop types, and
// the rest of a piece at the waits after, so a long script stays fast.
constexpr size_t WaitingKeysLimit = 16;

struct ScriptState {
  WaitScript Script;
  size_t NextCaller = 0;
  size_t NextLocal = 0;
  std::string_view Typing;  // the rest of the local piece being typed
  long Waits = 0;
  bool Ended = false;
  double HungUpAt = -1;  // test time of the hang-up, -1 before it
};

ScriptState Waits;

std::string ScratchBase() {
  if (const char* chosen = std::getenv("TORVANIX_FUZZ_DIR")) return chosen;
  std::error_code error;
  return std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
}

// At the end of the script the caller hangs up and a hang-up signal comes,
// which ends a local game too: the run goes on through its goodbye and ends.
void EndOfScript() {
  Waits.Ended = true;
  Waits.HungUpAt = ClockNow();
  TestLine.Carrier = false;
  HangUpSignalled = true;
  ClockAdvance(PieceSeconds);
}

// Types keys of the local pieces while the queue has room; false when this
// wait got none (an empty piece is a wait of its own).
bool TypeLocalKeys() {
  const bool newPiece = Waits.Typing.empty() && Waits.NextLocal < Waits.Script.Local.size();
  if (newPiece) Waits.Typing = Waits.Script.Local[Waits.NextLocal++];
  size_t length = 0;  // of the keys that fit, "\0" and a scan code being one
  for (size_t keys = Console.Keys.size(); length < Waits.Typing.size() && keys < WaitingKeysLimit;
       ++keys)
    length += Waits.Typing[length] == '\0' ? 2 : 1;
  length = std::min(length, Waits.Typing.size());
  if (length == 0) return newPiece;
  ConsoleTypeKeys(std::string(Waits.Typing.substr(0, length)));
  Waits.Typing.remove_prefix(length);
  return true;
}

void ScriptedWait(double seconds) {
  if (++Waits.Waits > Waits.Script.WaitLimit) throw RunTooLong{};
  const bool caller = Waits.NextCaller < Waits.Script.Caller.size();
  if (caller) TestLineReceive(Waits.Script.Caller[Waits.NextCaller++]);
  const bool local = TypeLocalKeys();
  if (caller || local) {
    ClockAdvance(PieceSeconds);
    return;
  }
  // The hang-up wakes the wait it comes in, as the signal would.
  if (!Waits.Ended && Waits.Script.HangUpAtEnd) return EndOfScript();
  Waits.Ended = true;
  ClockAdvance(Waits.Script.HangUpAtEnd ? seconds : std::max(seconds, QuietSeconds));
}

// The options of libFuzzer that name a file or folder.
constexpr std::string_view PathOptions[] = {
    "-artifact_prefix=", "-exact_artifact_path=", "-dict=", "-merge_control_file="};

std::string Absolute(std::string_view path) {
  return std::filesystem::absolute(std::string(path)).string();
}

// An argument with its path made absolute (a folder's trailing slash stays).
std::string WithAbsolutePath(std::string_view argument, bool& artifactPrefix) {
  if (argument.empty()) return std::string(argument);
  if (argument[0] != '-') return Absolute(argument);
  for (std::string_view option : PathOptions) {
    if (!argument.starts_with(option)) continue;
    artifactPrefix = artifactPrefix || option == PathOptions[0];
    return std::string(option) + Absolute(argument.substr(option.size()));
  }
  return std::string(argument);
}

}  // namespace

// Called by libFuzzer before it reads its options. The first input moves
// the process into its scratch directory, so every path the fuzzer is given
// becomes absolute first, and crash inputs land where it was started.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<std::string> arguments;
  static std::vector<char*> pointers;
  bool artifactPrefix = false;
  arguments.push_back((*argv)[0]);
  for (int i = 1; i < *argc; ++i) arguments.push_back(WithAbsolutePath((*argv)[i], artifactPrefix));
  if (!artifactPrefix)
    arguments.push_back("-artifact_prefix=" + std::filesystem::current_path().string() + "/");
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(arguments.size());
  *argv = pointers.data();
  return 0;
}

void EnterEmptyDirectory() {
  static std::filesystem::path directory;
  if (directory.empty()) {
    std::string pattern = ScratchBase() + "/torvanix-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    directory = pattern;
    std::filesystem::current_path(directory);
    // Removed at exit, so a long campaign leaves nothing behind.
    std::atexit([] { std::filesystem::remove_all(directory); });
  }
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    std::filesystem::remove_all(entry.path());
}

void WriteFile(const std::string& name, std::string_view bytes) {
  std::ofstream(name, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string_view> SplitParts(std::string_view bytes, size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const size_t at = bytes.find(PartSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(bytes.substr(0, at));
    bytes.remove_prefix(at + PartSeparator.size());
  }
  parts.push_back(bytes);
  parts.resize(count);
  return parts;
}

std::vector<std::string_view> SplitPieces(std::string_view part) {
  std::vector<std::string_view> pieces;
  if (part.empty()) return pieces;
  for (size_t at = part.find(PieceSeparator); at != std::string_view::npos;
       at = part.find(PieceSeparator)) {
    pieces.push_back(part.substr(0, at));
    part.remove_prefix(at + 1);
  }
  pieces.push_back(part);
  return pieces;
}

void FreshRun(unsigned char day, unsigned char hour) {
  ResetRun();
  HangUpSignalled = false;
  UseTestHost(2026, 1 + day % 12, 1 + (day / 12) % 28, (hour % 96) * 900.0 + (hour / 96) * 300.0);
  SetIdentity();
  Identity.ConfigFileName = Identity.BaseName + ".cfg";
  Hooks.ErrorTrap = ErrorTrap;
  Shell.TrapEnabled = true;
  PlayAtWaits({});
}

void PlayAtWaits(WaitScript script) {
  Waits = ScriptState{};
  Waits.Script = std::move(script);
  Clock.TestWaitHook = ScriptedWait;
}

long WaitsTaken() {
  return Waits.Waits;
}

double SecondsSinceHangUp() {
  return Waits.HungUpAt < 0 ? -1 : ClockNow() - Waits.HungUpAt;
}

void Require(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", promise);
  std::abort();
}

}  // namespace torvanix::fuzz
