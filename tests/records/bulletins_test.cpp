// The door bulletins: the three boards against golden files for every
// combination of MONOBULL, ANSIBULL and RIPBULL, the bodies of the board's
// lines at their edges, and a bulletin that cannot be written.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "door/config.h"
#include "door/door.h"
#include "records/bulletins.h"
#include "shell/errortrap.h"
#include "shell/shell.h"
#include "tests/harness/harness.h"
#include "tests/records/records_testing.h"

namespace torvanix::test {
namespace {

// Checks the score boards that WriteBulletins makes from the player file, in the fixture's
// temporary directory. The tests put a TORVANIX.PLY in place, point the shared Config at board
// files, run WriteBulletins and read the results back, either whole against golden files or one
// line at a time through MonoBody. Config has to be set before the call, since an empty path is
// what turns a board off. The last two tests follow a failing write into the error trap and a
// configured path to the file it ends up in.
class BulletinsTest : public DoorTest {
 protected:
  void SetUp() override { DoorTest::SetUp(); }
  // The body of line `line` (from 1) of the MONO board.
  std::string MonoBody(int line) {
    const std::string board = ReadFile("SCORES.ASC");
    size_t at = 0;
    // Each pass skips one line end, so at stands on the first byte of the line asked for. The
    // board must have that line, because find gives npos past the last line end.
    for (int i = 1; i < line; ++i) at = board.find("\r\n", at) + 2;
    const std::string text = board.substr(at, board.find("\r\n", at) - at);
    // A row is 72 bytes: 11 blanks, a bar, 59 of body and a bar, so the body starts at offset 12
    // and the closing bar stands at 71.
    EXPECT_EQ(text.size(), 11u + 1 + 59 + 1);
    EXPECT_EQ(text.substr(0, 12), std::string(11, ' ') + "\xBA");
    EXPECT_EQ(text.substr(71), "\xBA");
    return text.substr(12, 59);
  }
};

TEST_F(BulletinsTest, EveryCombinationOfSettingsWritesItsBoards) {
  struct Case {
    bool Mono, Ansi, Rip;
    const char* MonoGolden;
    const char* AnsiGolden;
    const char* RipGolden;
  };
  // A RIP board comes only together with the ANSI one: the rows with Ansi false and Rip true
  // expect none. With Mono off, the ANSI and RIP boards have goldens of their own.
  const Case cases[] = {
      {true, true, true, "board.mono", "board.ansi", "board.rip"},
      {true, true, false, "board.mono", "board.ansi", nullptr},
      {true, false, true, "board.mono", nullptr, nullptr},
      {true, false, false, "board.mono", nullptr, nullptr},
      {false, true, true, nullptr, "board-plain.ansi", "board-plain.rip"},
      {false, true, false, nullptr, "board-plain.ansi", nullptr},
      {false, false, true, nullptr, nullptr, nullptr},
      {false, false, false, nullptr, nullptr, nullptr},
  };
  WriteFile("TORVANIX.PLY", ReadFile(Fixture("players.ply")));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Mono ? "MONO " : "") + (c.Ansi ? "ANSI " : "") +
                 (c.Rip ? "RIP" : ""));
    const std::vector<std::pair<std::string, const char*>> boards = {
        {"SCORES.ASC", c.MonoGolden}, {"SCORES.ANS", c.AnsiGolden}, {"SCORES.RIP", c.RipGolden}};
    for (const auto& [name, golden] : boards) {
      // A board left from the round before would fail the check that a board switched off is not
      // written.
      std::remove(name.c_str());
      if (golden != nullptr) WriteFile(name, std::string(5000, 'x'));  // replaced completely
    }
    Config.MonoBulletin = Config.MonoBulletinPath = c.Mono ? "SCORES.ASC" : "";
    Config.AnsiBulletin = Config.AnsiBulletinPath = c.Ansi ? "SCORES.ANS" : "";
    Config.RipBulletin = Config.RipBulletinPath = c.Rip ? "SCORES.RIP" : "";
    WriteBulletins();
    for (const auto& [name, golden] : boards) {
      SCOPED_TRACE(name);
      if (golden == nullptr) {
        EXPECT_FALSE(HasFile(name));
      } else {
        EXPECT_EQ(ReadFile(name), ReadFile(Fixture(golden)));
      }
    }
  }
  // Writing the boards only reads the players: eight rounds leave their file byte for byte as it
  // was.
  EXPECT_EQ(ReadFile("TORVANIX.PLY"), ReadFile(Fixture("players.ply")));
}

TEST_F(BulletinsTest, TheBoardsLinesAtTheirEdges) {
  const std::string fresh = PlayerBytes("No One", "12-23-2026", 0);
  std::string twelve = fresh + fresh;
  // Players 1 to 11 score 99 down to 89, already in rank order behind the two honour records, so
  // Player 10 with 90 is the last to get a place.
  for (int i = 1; i <= 11; ++i)
    twelve += PlayerBytes("Player " + std::to_string(i), "12-01-2026", 100 - i);
  const std::string fullName = "Bartholomew Fennimore-Castella";  // 30 characters
  struct Case {
    const char* Name;
    std::string File;
    int Line;
    std::string Body;
  };
  const Case cases[] = {
      {"only the honour records: place 1", fresh + fresh, 8, "  1" + std::string(56, ' ')},
      {"only the honour records: place 10", fresh + fresh, 17, " 10" + std::string(56, ' ')},
      {"fresh honour record centred from position 17", fresh + fresh, 4,
       std::string(16, ' ') + "No One with 0 on 12-23-2026" + std::string(16, ' ')},
      {"no player file: fresh honour records", "", 6,
       std::string(16, ' ') + "No One with 0 on 12-23-2026" + std::string(16, ' ')},
      {"place 10 filled", twelve, 17,
       " 10 " + Padded("Player 10", 30) + std::string(11, ' ') + "90 12-01-2026 "},
      {"a text of 59 characters fills the body",
       PlayerBytes(fullName.substr(0, 29), "12-23-2026", 1234567890) + fresh, 4,
       fullName.substr(0, 29) + " with 1234567890 on 12-23-2026"},
      {"a longer text is cut to the body", PlayerBytes(fullName, "12-23-2026", 1234567890) + fresh,
       4, fullName + " with 1234567890 on 12-23-202"},
      {"a negative score of ten digits", fresh + PlayerBytes(fullName, "12-23-2026", -1234567890),
       6, fullName + " with-1234567890 on 12-23-202"},
  };
  Config.MonoBulletin = Config.MonoBulletinPath = "SCORES.ASC";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::remove("TORVANIX.PLY");
    // An empty File stands for no player file at all, not for one of zero bytes.
    if (!c.File.empty()) WriteFile("TORVANIX.PLY", c.File);
    WriteBulletins();
    EXPECT_EQ(MonoBody(c.Line), c.Body);
    EXPECT_EQ(CountOf(ReadFile("SCORES.ASC"), "\r\n"), 18);
    // A missing player file stays missing: the board is made without creating it.
    EXPECT_EQ(HasFile("TORVANIX.PLY"), !c.File.empty());
  }
  EXPECT_EQ(CountOf(ReadFile("SCORES.ASC"), "Player 11"), 0);
}

TEST_F(BulletinsTest, ABulletinThatCannotBeWrittenReachesTheErrorTrap) {
  // The trap turns the run-time error into a log line and a ProcessExitRequest, which the test can
  // catch.
  Hooks.ErrorTrap = ErrorTrap;
  Shell.TrapEnabled = true;
  WriteFile("TORVANIX.PLY", ReadFile(Fixture("players.ply")));
  Config.AnsiBulletin = Config.AnsiBulletinPath = "GONE/SCORES.ANS";
  EXPECT_THROW(WriteBulletins(), ProcessExitRequest);
  EXPECT_EQ(ReadFile("TORVANIX.ERR"),
            "Torvanix ERROR 53 at line 56 on 12-23-2026 at 12:00:00"
            " (GONE/SCORES.ANS: No such file or directory)\r\n");
}

// A bulletin path from TORVANIX.cfg keeps the sysop's case for a file the
// door creates (a board on a case-sensitive disk looks for that name); an
// existing file is found whatever its case and rewritten in place.
TEST_F(BulletinsTest, BulletinPathsKeepTheSysopsCase) {
  struct Case {
    const char* Name;
    const char* Existing;  // "" when the door creates the file
    const char* Written;   // the file the board finds afterwards
  };
  const Case cases[] = {{"created in the sysop's case", "", "text/slots.ans"},
                        {"an existing file in another case", "TEXT/SLOTS.ANS", "TEXT/SLOTS.ANS"}};
  WriteFile("TORVANIX.PLY", ReadFile(Fixture("players.ply")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both spellings go first, since on a case-sensitive disk they are two folders and the one
    // from the case before would still be found.
    std::filesystem::remove_all("text");
    std::filesystem::remove_all("TEXT");
    std::filesystem::create_directory(std::string(c.Written).substr(0, 4));
    if (*c.Existing != '\0') WriteFile(c.Existing, "old board");
    // The value is handed over twice, in capitals and as the sysop typed it; the second is the
    // name a new file has to take.
    StoreSetting("ANSIBULL", "TEXT/SLOTS.ANS", "text/slots.ans");
    WriteBulletins();
    EXPECT_NE(ReadFile(c.Written).find("\x1b["), std::string::npos);
    // A single entry in the folder shows that no second board was written beside an existing one
    // under another spelling.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(std::string(c.Written).substr(0, 4)),
                      std::filesystem::directory_iterator{}),
        1);
  }
}

}  // namespace
}  // namespace torvanix::test
