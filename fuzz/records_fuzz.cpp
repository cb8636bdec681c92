// The jackpot and player files as the door loads and writes them, with the
// bulletins: fuzzed TORVANIX.DAT and TORVANIX.PLY bytes and a caller's name
// go through the jackpots' load and listing, a machine's record written
// back, the caller found (or appended, or the month rolled over), stored
// with a fuzzed score and ranked, the three bulletins and the top scores.
// Input: day, hour, flags, one spare byte, the score (4 bytes, little-
// endian), then TORVANIX.DAT, TORVANIX.PLY and the name as parts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "door/door.h"
#include "door/text.h"
#include "drivers/process.h"
#include "fuzz/fuzzhost.h"
#include "game/game.h"
#include "records/bulletins.h"
#include "records/jackpots.h"
#include "records/players.h"
#include "records/records.h"

namespace {

using namespace torvanix;

constexpr size_t HeaderBytes = 8;
constexpr size_t HonourBytes = 2 * PlayerRecordLength;
constexpr size_t ScoreAt = 40;  // of a player record

struct BulletinSetting {
  std::string DoorConfig::*Setting;
  std::string DoorConfig::*Path;
  const char* Name;
};

constexpr BulletinSetting Bulletins[] = {
    {&DoorConfig::MonoBulletin, &DoorConfig::MonoBulletinPath, "mono.bbs"},
    {&DoorConfig::AnsiBulletin, &DoorConfig::AnsiBulletinPath, "Ansi.Bbs"},
    {&DoorConfig::RipBulletin, &DoorConfig::RipBulletinPath, "RIP.BBS"}};

void ChooseBulletins(uint8_t flags) {
  for (size_t i = 0; i < std::size(Bulletins); ++i) {
    if ((flags & (1u << i)) == 0) continue;
    Config.*Bulletins[i].Setting = UpperCase(Bulletins[i].Name);
    Config.*Bulletins[i].Path = Bulletins[i].Name;
  }
}

// A machine's record written back as the caller leaves it.
void SaveMachine(uint8_t flags, int32_t score) {
  const int machine = 1 + (flags >> 3) % MachineCount;
  JackpotRecord& record = JackpotTable[machine];
  record.Amount = score;
  record.WinnerName = FixedText(CurrentPlayer.Name, NameWidth);
  record.WinDate = FixedText("12-25-2026", DateWidth);
  record.PaidOut = score / 2;
  WriteJackpotRecord(machine);
}

// Ranking keeps the file's length and its honour records and leaves the
// players in descending score.
void CheckRanked(const std::string& before, const std::string& after) {
  fuzz::Require(after.size() == before.size(), "the ranked player file keeps its length");
  fuzz::Require(after.compare(0, HonourBytes, before, 0, HonourBytes) == 0,
                "ranking leaves the honour records as they were");
  const size_t count = after.size() / PlayerRecordLength;
  for (size_t i = 3; i < count; ++i)
    fuzz::Require(GetInt32(after, (i - 1) * PlayerRecordLength + ScoreAt) >=
                      GetInt32(after, i * PlayerRecordLength + ScoreAt),
                  "ranked players stand in descending score");
}

void LoadRankAndWrite(uint8_t flags, int32_t score) {
  LoadJackpots();
  constexpr const char* Names[] = {"One", "Two", "Three", "Four", "Five", "Six", "Seven"};
  ShowJackpots(Names);
  FindPlayer();
  SaveMachine(flags, score);
  CurrentPlayer.Score = score;
  const std::string before = fuzz::ReadFile(Identity.PlayerFileName);
  StorePlayerAndSort();
  CheckRanked(before, fuzz::ReadFile(Identity.PlayerFileName));
  WriteBulletins();
  ShowTopScores();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HeaderBytes) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  int32_t score = 0;
  std::memcpy(&score, data + 4, sizeof score);
  const auto parts = fuzz::SplitParts(input.substr(HeaderBytes), 3);
  fuzz::EnterEmptyDirectory();
  fuzz::FreshRun(data[0], data[1]);
  Call.LocalRun = true;
  Call.Lines[DropLine::Name] = parts[2].empty() ? "Fuzz Tester" : std::string(parts[2]);
  ChooseBulletins(data[2]);
  if (!parts[0].empty()) fuzz::WriteFile(Identity.JackpotFileName, parts[0]);
  if (!parts[1].empty()) fuzz::WriteFile(Identity.PlayerFileName, parts[1]);
  try {
    LoadRankAndWrite(data[2], score);
  } catch (const ProcessExitRequest&) {
    // The error trap closed the door on a file it could not use.
  }
  return 0;
}
