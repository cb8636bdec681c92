// The files a call leaves, byte for byte: one scripted call (spins on two
// machines, the goodbye) against the player file, jackpot file and three
// bulletins committed under tests/fixtures/golden/. The fixtures were written
// on x86-64, so the same test run on another machine (the arm64 build under
// qemu-user, `make test-arm64`) proves that its files are interchangeable:
// nodes of different machines may share one door directory, and a board
// moved to a Raspberry Pi keeps its players.
//
// TORVANIX_UPDATE_GOLDEN=1 writes the fixtures anew (on x86-64 only); review
// the change with git diff.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

const std::string MenuPrompt = "Choice -=>";
const std::string MachinePrompt = "Select Machine To Use";
const std::string CoinPrompt = "Of Coins To Insert";
const std::string AgainPrompt = "Would you like to play again";

// Longer than the longest spin (20 steps of three reels, a tenth each), so
// each key meets the coin prompt of the spin before's end.
constexpr double SpinSeconds = 10;

const char* const GoldenFiles[] = {"TORVANIX.PLY", "TORVANIX.DAT", "TORVMONO.BBS", "TORVANSI.BBS",
                                   "TORVRIP.BBS"};

bool Updating() {
  const char* update = std::getenv("TORVANIX_UPDATE_GOLDEN");
  return update != nullptr && std::string(update) == "1";
}

std::string GoldenPath(const std::string& name) {
  return FixturePath("golden/" + name);
}

std::string Hex(const std::string& bytes, size_t from, size_t count) {
  std::string text;
  for (size_t i = from; i < bytes.size() && i < from + count; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X ", static_cast<unsigned char>(bytes[i]));
    text += byte;
  }
  return text;
}

// Where two files part, with the bytes around it.
::testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  const size_t from = at < 8 ? 0 : at - 8;
  return ::testing::AssertionFailure()
         << expected.size() << " bytes expected, " << actual.size() << " written; first "
         << "difference at byte " << at << "\n  expected from " << from << ": "
         << Hex(expected, from, 24) << "\n  written from  " << from << ": "
         << Hex(actual, from, 24);
}

class GoldenFilesTest : public DoorTest {
 protected:
  // The spins of one machine, then the way back to the menu.
  void AddMachine(std::vector<Step>& steps, const char* machine,
                  const std::vector<const char*>& coins, const char* again) {
    steps.push_back({.Until = MenuPrompt, .Local = "B"});
    steps.push_back({.Until = MachinePrompt, .Local = machine});
    for (const char* key : coins)
      steps.push_back({.Until = CoinPrompt, .Local = key, .After = SpinSeconds});
    steps.push_back({.Until = CoinPrompt, .Local = "Q", .After = SpinSeconds});
    steps.push_back({.Until = AgainPrompt, .Local = again});
  }

  void CheckAgainstGolden(const std::string& name) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(HasFile(name));
    const std::string written = ReadFile(name);
    if (Updating()) {
#if defined(__x86_64__)
      std::ofstream(GoldenPath(name), std::ios::binary) << written;
      return;
#else
      FAIL() << "the golden files are written on x86-64 only";
#endif
    }
    std::ifstream in(GoldenPath(name), std::ios::binary);
    ASSERT_TRUE(in) << "no golden file " << GoldenPath(name)
                    << " (TORVANIX_UPDATE_GOLDEN=1 writes it on x86-64)";
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_TRUE(SameBytes(expected.str(), written));
  }
};

TEST_F(GoldenFilesTest, AScriptedCallLeavesTheGoldenFiles) {
  WriteFile("TORVANIX.cfg",
            "BBSNAME=The Lair\r\nSFIRST=Sam\r\nSLAST=Vale\r\nDOORTIME=60\r\nHOWHARD=MEDIUM\r\n"
            "MONOBULL=TORVMONO.BBS\r\nANSIBULL=TORVANSI.BBS\r\nRIPBULL=TORVRIP.BBS\r\n");
  WriteFile("TORVANIX.INS", "How to play\r\n");
  // Nine players of this month, to be ranked among.
  WriteFile("TORVANIX.PLY", ReadFile(FixturePath("records/players.ply")));
  // A morning: past 65536 s of the day a tenth-second reel pause can end
  // in a step too small to move the test clock on.
  SetClock(2026, 12, 28, 9 * 3600 + 30 * 60 + 15);
  std::vector<Step> steps;
  AddMachine(steps, "1", {"5", "3", "5", "1", "5", "2"}, "y\r");
  AddMachine(steps, "3", {"5", "4", "5"}, "y\r");
  AddMachine(steps, "6", {"1"}, "n\r");
  Play(std::move(steps));
  EXPECT_EQ(RunDoor("LOCAL", "Tester\r"), 0);
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_TRUE(ScreenShows("Closing the Torvanix door"));
  for (const char* name : GoldenFiles) CheckAgainstGolden(name);
}

}  // namespace
}  // namespace torvanix::test
