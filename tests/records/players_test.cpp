// The player file: the first use, finding and appending the caller, the
// month and year roll-over, storing and ranking against a plain neighbour-
// swapping sort, the long-name mend, cash-out, the top-scores screen, and
// nodes using the file at the same time.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "door/door.h"
#include "door/text.h"
#include "drivers/clock.h"
#include "drivers/recordfile.h"
#include "game/game.h"
#include "records/players.h"
#include "shell/errortrap.h"
#include "shell/shell.h"
#include "tests/harness/caller.h"
#include "tests/harness/harness.h"
#include "tests/harness/screens.h"
#include "tests/records/records_testing.h"

namespace torvanix::test {
namespace {

// Checks what the door does with TORVANIX.PLY: finding or adding the caller, rolling months over,
// ranking, and showing the top scores. The tests build files from Player values; records 1 and 2
// are the year's best and last month's top, and the ranked players start at 3. FindPlayer takes
// the name from Call.Lines[2] and fills the shared CurrentPlayer, which StorePlayerAndSort writes
// back, so a test may also set CurrentPlayer itself and skip the find. NeighbourSwapped is the
// plain model that rankings are compared with. The last tests cover locks, errors, links and nodes
// working at once.
struct Player {
  std::string Name, Date;
  int32_t Score;
};

std::string PlayersFile(const std::vector<Player>& players) {
  std::string bytes;
  for (const Player& p : players) bytes += PlayerBytes(p.Name, p.Date, p.Score);
  return bytes;
}

// Records are 52 bytes and count from 1. The file must hold the whole record, or the text comes
// back short.
std::string RecordOf(const std::string& file, int number) {
  return file.substr((number - 1) * 52, 52);
}

// Both are older than the test date of 12-23-2026, from January and November, yet the dates of the
// honour records cause no roll-over: tests under the December clock expect them back unchanged.
const Player Best{"Vera Lindqvist", "01-30-2026", 4210};
const Player LastTop{"Omar Haddad", "11-29-2026", 1980};

class PlayersTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Call.Lines[2] = "Pat Doe";
  }
  // A new call by the same door: shared state back to a fresh run's.
  void NextCall(const std::string& caller) {
    // The reset takes the caller's name with the rest of the shared state, so the name is set
    // after it. The player file stays in the directory.
    ResetDoor();
    Call.Lines[2] = caller;
  }
};

TEST_F(PlayersTest, FirstUseWritesTheHonourRecordsAndTheCaller) {
  FindPlayer();
  EXPECT_EQ(ReadFile("TORVANIX.PLY"), ReadFile(Fixture("fresh.ply")));
  EXPECT_EQ(CurrentPlayer.Name, Padded("Pat Doe", 30));
  EXPECT_EQ(CurrentPlayer.LastPlayed, "12-23-2026");
  EXPECT_EQ(CurrentPlayer.Score, 0);
}

TEST_F(PlayersTest, TheCallerIsFoundOrAppendedPastTheLastWholeRecord) {
  const std::vector<Player> five = {Best,
                                    LastTop,
                                    {"Ann", "12-01-2026", 900},
                                    {"Pat Doe", "12-05-2026", 40},
                                    {"Bo", "12-02-2026", 30},
                                    {"Cid", "12-03-2026", 20},
                                    {"Dee", "12-04-2026", 777}};
  struct Case {
    const char* Name;
    std::string Caller, Tail;
    int Record;
    int32_t Score;
  };
  // A known caller keeps his place and dollars and gets today's date, so record 4 changes where it
  // stands. An unknown one goes to record 8, at offset 364 after seven whole records; 30 stray
  // bytes there are covered by the new 52. A difference in case makes pat doe a newcomer beside
  // Pat Doe. Nothing is ranked here: Dee stays in record 7 although her 777 would put her second.
  const Case cases[] = {
      {"a caller of this month keeps the dollars", "Pat Doe", "", 4, 40},
      {"a newcomer goes after record 7, whatever its score", "Newcomer", "", 8, 0},
      {"a part-record at the end is written over", "Newcomer", std::string(30, 'x'), 8, 0},
      {"names are matched with case and inner spaces", "pat doe", "", 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string before = PlayersFile(five) + c.Tail;
    WriteFile("TORVANIX.PLY", before);
    Call.Lines[2] = c.Caller;
    FindPlayer();
    // What stands before and after the caller's record must survive. Record 8 ends at 416, past
    // the old end of the file at 364 or 394, so nothing follows it.
    std::string expected =
        before.substr(0, (c.Record - 1) * 52) + PlayerBytes(c.Caller, "12-23-2026", c.Score) +
        (c.Record * 52 < static_cast<int>(before.size()) ? before.substr(c.Record * 52) : "");
    EXPECT_EQ(ReadFile("TORVANIX.PLY"), expected);
    EXPECT_EQ(CurrentPlayer.Score, c.Score);
    EXPECT_EQ(CurrentPlayer.LastPlayed, "12-23-2026");
  }
}

TEST_F(PlayersTest, TheFirstCallOfAMonthRollsTheHonourRecordsOver) {
  struct Case {
    const char* Name;
    int Year, Month;
    Player YearBest, LastMonthTop;
    std::vector<Player> Players;
    Player ExpectBest, ExpectLastTop;
  };
  const Player march{"March Top", "03-20-2026", 850};
  const Player december{"December Top", "12-28-2025", 300};
  const Player poorDecember{"Nobody Much", "12-28-2025", 0};
  // Record 3 of the old month becomes last month's top, whatever stood there. It also becomes the
  // year's best when it beats the old one: 850 does over 600, not over 900. In January the old
  // best counts as 0 first, so 300 replaces 900, while a December top of 0 does not beat 0 and
  // leaves the old name and date. The months need not be neighbours: in June, March's top serves
  // as last month's.
  const Case cases[] = {
      {"April: March's top over the year's best",
       2026,
       4,
       {"Old Best", "01-15-2026", 600},
       {"February Top", "02-27-2026", 70},
       {march, {"Pat Doe", "03-02-2026", 200}},
       march,
       march},
      {"April: March's top below the year's best",
       2026,
       4,
       {"Old Best", "01-15-2026", 900},
       LastTop,
       {march},
       {"Old Best", "01-15-2026", 900},
       march},
      {"January: the year's best restarts from December's top",
       2026,
       1,
       {"Last Year", "06-10-2025", 900},
       LastTop,
       {december, {"Pat Doe", "12-30-2025", 100}},
       december,
       december},
      {"January: a December top of 0 leaves the old name with 0",
       2026,
       1,
       {"Last Year", "06-10-2025", 900},
       LastTop,
       {poorDecember},
       {"Last Year", "06-10-2025", 0},
       poorDecember},
      {"two months later, still the year of the record",
       2026,
       6,
       {"Old Best", "01-15-2026", 600},
       LastTop,
       {march},
       march,
       march},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<Player> file = {c.YearBest, c.LastMonthTop};
    file.insert(file.end(), c.Players.begin(), c.Players.end());
    WriteFile("TORVANIX.PLY", PlayersFile(file));
    ClockUseTest(c.Year, c.Month, 2, 43200);
    FindPlayer();
    const std::string today = ClockDate();
    // The players of the old month are gone, and the caller starts again in record 3 with 0, even
    // where he had 200 before.
    EXPECT_EQ(ReadFile("TORVANIX.PLY"),
              PlayersFile({c.ExpectBest, c.ExpectLastTop, {"Pat Doe", today, 0}}));
    EXPECT_EQ(CurrentPlayer.Score, 0);
  }
}

TEST_F(PlayersTest, RecordsOfThisMonthOrOfMonthsToComeDoNotRollOver) {
  // Record 3 is dated a month after the clock, in the next year. That is no roll-over here,
  // whereas a jackpot file is stale in that case too.
  const std::string before = PlayersFile({Best, LastTop, {"Ahead", "01-02-2027", 50}});
  WriteFile("TORVANIX.PLY", before);
  FindPlayer();
  EXPECT_EQ(ReadFile("TORVANIX.PLY"), before + PlayerBytes("Pat Doe", "12-23-2026", 0));
}

// The ranking as the player file has always been ranked: the caller's record
// written over the first record of the same name, then passes over records 3
// to n that swap neighbours whose second score is higher, until a pass swaps
// nothing.
std::string NeighbourSwapped(std::string file, const PlayerRecord& current) {
  // The division counts whole records, so a part-record at the end takes no part and stays where
  // it is.
  const int n = static_cast<int>(file.size() / 52);
  // Starting at 3 leaves an honour record alone even if it bears the caller's name. A caller who
  // is not in the file is not added.
  for (int i = 3; i <= n; ++i) {
    if (TrimRight(RecordOf(file, i).substr(0, 30)) == TrimRight(current.Name.substr(0, 30))) {
      file.replace((i - 1) * 52, 52, PlayerBytes(current.Name, current.LastPlayed, current.Score));
      break;
    }
  }
  auto score = [&file](int i) { return GetInt32(RecordOf(file, i), 40); };
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int i = 3; i < n; ++i) {
      // Equal scores stay as they are, so ties keep their file order; swapping them would also
      // keep the passes going for ever.
      if (score(i + 1) <= score(i)) continue;
      // Kept aside because the next step writes over record i. Record i starts at (i - 1) * 52 and
      // record i + 1 at i * 52.
      const std::string first = RecordOf(file, i);
      file.replace((i - 1) * 52, 52, RecordOf(file, i + 1));
      file.replace(i * 52, 52, first);
      swapped = true;
    }
  }
  return file;
}

TEST_F(PlayersTest, StoringRanksLikeNeighbourSwapping) {
  // Dee rises to the top. The three with 50 keep the order Bo, Pat Doe, Eve, and Pat Doe's new
  // date is written in his place.
  WriteFile("TORVANIX.PLY", PlayersFile({Best,
                                         LastTop,
                                         {"Ann", "12-01-2026", 100},
                                         {"Bo", "12-01-2026", 50},
                                         {"Pat Doe", "12-01-2026", 50},
                                         {"Dee", "12-01-2026", 200},
                                         {"Eve", "12-01-2026", 50}}));
  CurrentPlayer = {Padded("Pat Doe", 30), "12-23-2026", 50};
  StorePlayerAndSort();
  EXPECT_EQ(ReadFile("TORVANIX.PLY"), PlayersFile({Best,
                                                   LastTop,
                                                   {"Dee", "12-01-2026", 200},
                                                   {"Ann", "12-01-2026", 100},
                                                   {"Bo", "12-01-2026", 50},
                                                   {"Pat Doe", "12-23-2026", 50},
                                                   {"Eve", "12-01-2026", 50}}));
  // Random files: few distinct scores (many ties), negative scores, names met
  // twice, the caller absent, stray reserved bytes, part-records at the end.
  std::mt19937 random(2026);
  auto pick = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    std::string file;
    const int n = pick(0, 30);
    for (int i = 1; i <= n; ++i) {
      std::string record =
          PlayerBytes("P" + std::to_string(pick(1, 12)), "12-01-2026", pick(-3, 3));
      // Bytes 44 to 51 follow the score. A ranking has to carry them along with their record,
      // except in the caller's own, which is written anew.
      record[44 + pick(0, 7)] = static_cast<char>(pick(0, 255));
      file += record;
    }
    // One file in four on average gets 1 to 51 bytes more, which is short of a whole record.
    for (int i = pick(0, 3) == 0 ? pick(1, 51) : 0; i > 0; --i)
      file += static_cast<char>(pick(0, 255));
    WriteFile("TORVANIX.PLY", file);
    // P13 and P14 are not among the names in the file, and -4 and 4 lie outside the other scores,
    // so the trials can also draw an absent caller, a sole lowest and a sole highest.
    CurrentPlayer = {Padded("P" + std::to_string(pick(1, 14)), 30), "12-23-2026", pick(-4, 4)};
    StorePlayerAndSort();
    ASSERT_EQ(ReadFile("TORVANIX.PLY"), NeighbourSwapped(file, CurrentPlayer));
  }
}

// The file's inode: a rebuild renames a new file into place.
ino_t InodeOf(const char* path) {
  struct stat st {};
  // A new file made while the old one still exists has another inode, whereas a write in place
  // keeps it. A file that is not there gives 0.
  return stat(path, &st) == 0 ? st.st_ino : 0;
}

// A ranked file in which only the caller's record moves is ranked by moving
// that one record; anything else is sorted. Both must leave what neighbour
// swapping leaves, ties in their file order, and a file with nothing moved
// or changed is not rebuilt.
TEST_F(PlayersTest, TheCallerMovesWhereNeighbourSwappingPutsHim) {
  const std::vector<Player> honours = {Best, LastTop};
  auto with = [&honours](std::vector<Player> players) {
    players.insert(players.begin(), honours.begin(), honours.end());
    return PlayersFile(players);
  };
  const Player ann{"Ann", "12-01-2026", 90}, bo{"Bo", "12-01-2026", 50},
      cid{"Cid", "12-01-2026", 50}, dee{"Dee", "12-01-2026", 10};
  // Dated as CurrentPlayer will be, so that a record with the same score is the same bytes and
  // calls for no rebuild.
  auto pat = [](int32_t score) { return Player{"Pat Doe", "12-23-2026", score}; };
  struct Case {
    const char* Name;
    std::string File;
    int32_t Score;
    bool Rebuilt;
  };
  // A caller who rises stops below the equal scores he meets, and one who falls stops above them:
  // from 0 to 50 he lands after Cid, from 100 to 50 before Bo. Rebuilt is false where no byte
  // changes: the same score and date in the same place, a ranked file without him, or honours
  // alone. An unranked file is sorted even without him. Honour scores take no part, so 95 goes to
  // record 3 below honours of 1 and 0 as well as below 9999 and 99999.
  const Case cases[] = {
      {"up to the top", with({ann, bo, cid, dee, pat(0)}), 1000, true},
      {"up to after the equal scores before him", with({ann, bo, cid, dee, pat(0)}), 50, true},
      {"down to before the equal scores after him", with({pat(100), ann, bo, cid, dee}), 50, true},
      {"down to the bottom", with({pat(100), ann, bo, cid, dee}), -5, true},
      {"down past the equal scores before him", with({ann, bo, pat(60), cid, dee}), 50, true},
      {"staying between equal scores", with({ann, bo, pat(50), cid, dee}), 50, false},
      {"staying, his date written", with({ann, {"Pat Doe", "12-01-2026", 70}, bo}), 70, true},
      {"alone", with({pat(1)}), 7, true},
      {"not yet in a ranked file", with({ann, bo, cid, dee}), 60, false},
      {"not yet in an unranked file", with({bo, ann, dee, cid}), 60, true},
      {"an unranked file", with({bo, pat(5), ann, dee, cid}), 40, true},
      {"an unranked file once he is out of it", with({ann, bo, pat(5), dee, cid}), 40, true},
      {"a part-record at the end", with({ann, bo, cid, pat(0)}) + std::string(20, 'x'), 50, true},
      {"honour records below the players",
       PlayersFile({{"Low", "01-02-2026", 1}, {"Lower", "11-02-2026", 0}, ann, pat(3)}), 95, true},
      {"honour records above an unranked file",
       PlayersFile(
           {{"High", "01-02-2026", 9999}, {"Higher", "11-02-2026", 99999}, dee, ann, pat(3)}),
       95, true},
      {"honours only", PlayersFile(honours), 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile("TORVANIX.PLY", c.File);
    const ino_t before = InodeOf("TORVANIX.PLY");
    CurrentPlayer = {Padded("Pat Doe", 30), "12-23-2026", c.Score};
    StorePlayerAndSort();
    EXPECT_EQ(ReadFile("TORVANIX.PLY"), NeighbourSwapped(c.File, CurrentPlayer));
    // The bytes cannot tell a file left alone from one rebuilt with the same content; the inode
    // can.
    EXPECT_EQ(InodeOf("TORVANIX.PLY") != before, c.Rebuilt);
  }
}

// A record an older run stored with a control byte before the name is the
// caller's all the same, and a name that merely starts alike is not.
TEST_F(PlayersTest, StoringFindsANameWithAControlByteFirst) {
  struct Case {
    const char* Name;
    std::string Stored;
    std::vector<Player> Expected;
  };
  // The stored bell goes, as the record found is written anew under CurrentPlayer's name. Pat
  // Doering shares the first seven characters but keeps his 10, and the caller is not added.
  const Case cases[] = {
      {"a bell first",
       "\x07Pat Doe",
       {Best, LastTop, {"Pat Doe", "12-23-2026", 20}, {"Ann", "12-01-2026", 5}}},
      {"a longer name",
       "Pat Doering",
       {Best, LastTop, {"Pat Doering", "12-01-2026", 10}, {"Ann", "12-01-2026", 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile("TORVANIX.PLY",
              PlayersFile({Best, LastTop, {c.Stored, "12-01-2026", 10}, {"Ann", "12-01-2026", 5}}));
    CurrentPlayer = {Padded("Pat Doe", 30), "12-23-2026", 20};
    StorePlayerAndSort();
    // The results are written out in the table because NeighbourSwapped trims names on the right
    // only and would not match the bell.
    EXPECT_EQ(ReadFile("TORVANIX.PLY"), PlayersFile(c.Expected));
  }
}

TEST_F(PlayersTest, ALongNameIsTheSameCallerAtEveryCall) {
  const std::string longName = "Maximilian Alexander Worthington-Smythe";  // 39 characters
  Call.Lines[2] = longName;
  FindPlayer();
  CurrentPlayer.Score = 700;
  StorePlayerAndSort();
  NextCall(longName);
  FindPlayer();
  EXPECT_EQ(CurrentPlayer.Score, 700);
  // The record holds the first 30 of the 39 characters, so the store and the second find both have
  // to compare the cut name. Otherwise the second call would append a fourth record and start at
  // 0.
  EXPECT_EQ(ReadFile("TORVANIX.PLY"), PlayersFile({{"No One", "12-23-2026", 0},
                                                   {"No One", "12-23-2026", 0},
                                                   {longName.substr(0, 30), "12-23-2026", 700}}));
  ConnectCaller();
  TakeSent();
  ShowTopScores();
  // The caller's own line must be recognised by the cut name as well, hence the blink (the 5) in
  // its colours.
  EXPECT_NE(TakeSent().find(E + "[1;5;37;40m" + longName.substr(0, 30) + " with 700 on 12-23-2026" +
                            E + "[0;1;37;40m"),
            std::string::npos);
}

// The honour records come first, then a heading with the count and a line
// for each contender, 17 records at most: 20 records show what 17 do.
TEST_F(PlayersTest, TopScoresCountTheHonourRecordsAndStopAt17) {
  struct Case {
    int Records;
    const char* Screen;
    const char* Heading;
    int Contenders;
  };
  // Records counts the whole file, so 3 records leave one contender and 17 leave 15. With the
  // honour records alone Heading is null, and the word Contenders must not be sent at all.
  const Case cases[] = {{2, "players-top-scores-2", nullptr, 0},
                        {3, "players-top-scores-3", "The Top 3 Contenders", 1},
                        {17, "players-top-scores-17", "The Top 17 Contenders", 15},
                        {20, "players-top-scores-17", "The Top 17 Contenders", 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Records);
    std::vector<Player> players = {Best, LastTop};
    // Scores fall as the number rises, from 997 for Player 3, so the file is already in rank
    // order.
    for (int i = 3; i <= c.Records; ++i)
      players.push_back({"Player " + std::to_string(i), "12-10-2026", 1000 - i});
    WriteFile("TORVANIX.PLY", PlayersFile(players));
    ConnectCaller();
    // Takes away what connecting sent, so that the checks below see the bytes of ShowTopScores
    // alone.
    TakeSent();
    ShowTopScores();
    EXPECT_SCREEN(Screen, c.Screen);
    const std::string sent = TakeSent();
    EXPECT_TRUE(CallerSeesTheScreen(sent));
    EXPECT_NE(sent.find(E + "[1;37;44mBest Score This Year"), std::string::npos);
    EXPECT_NE(sent.find(E + "[1;31;40mVera Lindqvist with 4210 on 01-30-2026"), std::string::npos);
    EXPECT_NE(sent.find(E + "[1;37;44mLast Months Top Score"), std::string::npos);
    EXPECT_NE(sent.find(E + "[1;31;40mOmar Haddad with 1980 on 11-29-2026"), std::string::npos);
    EXPECT_EQ(CountOf(sent, "Contenders"), c.Heading ? 1 : 0);
    if (c.Heading) {
      EXPECT_NE(sent.find(E + "[1;37;44m" + c.Heading), std::string::npos);
    }
    EXPECT_EQ(CountOf(sent, E + "[1;32;40mPlayer "), c.Contenders);
    if (c.Records >= 3) {
      // A contender's name is padded to 30 characters, which lines the scores up; the honour lines
      // are sent without padding.
      EXPECT_NE(sent.find(E + "[1;32;40m" + Padded("Player 3", 30) + " with 997 on 12-10-2026"),
                std::string::npos);
    }
    EXPECT_EQ(CountOf(sent, "Player 18"), 0);
    EXPECT_NE(sent.find("Press "), std::string::npos);  // row 24 when 17 are shown
  }
}

// The caller's own line blinks, and the blink ends with it.
TEST_F(PlayersTest, TheCallersOwnLineBlinks) {
  WriteFile("TORVANIX.PLY",
            PlayersFile({Best, LastTop, {"Ann", "12-01-2026", 90}, {"Pat Doe", "12-02-2026", 80}}));
  ConnectCaller();
  TakeSent();
  ShowTopScores();
  EXPECT_SCREEN(Screen, "players-top-scores-own-line");
  const std::string sent = TakeSent();
  EXPECT_TRUE(CallerSeesTheScreen(sent));
  EXPECT_NE(sent.find(E + "[1;32;40m" + Padded("Ann", 30) + " with 90 on 12-01-2026"),
            std::string::npos);
  // The closing sequence needs its leading 0: setting bright white on black alone would leave the
  // blink on for the text after it.
  EXPECT_NE(sent.find(E + "[1;5;37;40m" + Padded("Pat Doe", 30) + " with 80 on 12-02-2026" + E +
                      "[0;1;37;40m"),
            std::string::npos);
}

// Holds the lock of the player file as another node would.
struct HeldLock {
  // A flock belongs to the open file, not to the process, so this one blocks the door's code in
  // the same process as another node's would. It sits on a file of its own; a lock on the player
  // file would stay with the old inode once a ranking renames a new file into place.
  explicit HeldLock(int operation) : Fd(open("TORVANIX.PLY.lock", O_RDONLY | O_CREAT, 0644)) {
    // ADD_FAILURE only notes the failure, as the fatal assertions of gtest cannot be used in a
    // constructor.
    if (flock(Fd, operation) != 0) ADD_FAILURE() << "the lock was not taken";
  }
  // Closing the descriptor lets the lock go.
  ~HeldLock() { close(Fd); }
  int Fd;
};

TEST_F(PlayersTest, ALockHeldElsewhereIsWaitedFor) {
  WriteFile("TORVANIX.PLY", PlayersFile({Best, LastTop, {"Pat Doe", "12-02-2026", 80}}));
  // Held through a pointer so that the other thread can let go after 200 ms while FindPlayer waits
  // on this one. The lock is taken before that thread starts, so FindPlayer cannot get in first.
  auto held = std::make_unique<HeldLock>(LOCK_EX);
  std::thread release([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    held.reset();
  });
  FindPlayer();
  // Joined before held goes out of scope, since the thread refers to it.
  release.join();
  EXPECT_EQ(CurrentPlayer.Score, 80);
}

TEST_F(PlayersTest, FailuresReachTheErrorTrap) {
  Hooks.ErrorTrap = ErrorTrap;
  Shell.TrapEnabled = true;
  // Puts the wait back however the test is left, as RecordFiles is shared. Saved gets the old
  // value before the constructor's body sets 0.05 seconds, because members are initialised first.
  struct ShortWait {
    double Saved = RecordFiles.LockWaitSeconds;
    ShortWait() { RecordFiles.LockWaitSeconds = 0.05; }
    ~ShortWait() { RecordFiles.LockWaitSeconds = Saved; }
  } shortWait;
  struct Case {
    const char* Name;
    std::string File;
    std::string Log;
  };
  // Error 70 comes when the lock in the test's directory outlasts the 0.05 seconds. In the second
  // case the lock file cannot be opened in GONE, so the error is 53 and names the .lock file; the
  // lock held here plays no part.
  const Case cases[] = {
      {"a lock held too long", "TORVANIX.PLY",
       "Torvanix ERROR 70 at line 53 on 12-23-2026 at 12:00:00\r\n"},
      {"a folder that is not there", "GONE/TORVANIX.PLY",
       "Torvanix ERROR 53 at line 53 on 12-23-2026 at 12:00:00"
       " (GONE/TORVANIX.PLY.lock: No such file or directory)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Identity.PlayerFileName = c.File;
    // Each case starts with the trap armed and not running, whatever the case before left in these
    // flags.
    Shell.TrapEnabled = true;
    Shell.TrapRunning = false;
    // Let go at the end of each pass: a second HeldLock taken while the first lives would wait on
    // it for ever.
    HeldLock held(LOCK_EX);
    std::remove("TORVANIX.ERR");
    EXPECT_THROW(FindPlayer(), ProcessExitRequest);
    EXPECT_EQ(ReadFile("TORVANIX.ERR"), c.Log);
  }
}

// Nodes that keep their files in a folder of their own may link the player
// file to one that all nodes share: a ranking replaces the shared file and
// keeps the link, and the file keeps its permissions.
TEST_F(PlayersTest, RankingKeepsALinkToASharedFileAndItsPermissions) {
  std::filesystem::create_directory("shared");
  WriteFile("shared/TORVANIX.PLY",
            PlayersFile({Best, LastTop, {"Ann", "12-01-2026", 1}, {"Pat Doe", "12-01-2026", 2}}));
  // A new file under a usual umask such as 022 would not get 0660, so a rebuild that did not carry
  // the permissions over would show.
  std::filesystem::permissions("shared/TORVANIX.PLY", std::filesystem::perms(0660));
  std::filesystem::create_symlink("shared/TORVANIX.PLY", "TORVANIX.PLY");
  // Ann goes from 1 to 3, a change that makes the store rebuild the file rather than leave it
  // alone.
  CurrentPlayer = {Padded("Ann", 30), "12-23-2026", 3};
  StorePlayerAndSort();
  // A rename onto the link's own name would replace the link and leave the shared file as it was,
  // so the new file has to go to the link's target.
  EXPECT_TRUE(std::filesystem::is_symlink("TORVANIX.PLY"));
  EXPECT_EQ(ReadFile("shared/TORVANIX.PLY"),
            PlayersFile({Best, LastTop, {"Ann", "12-23-2026", 3}, {"Pat Doe", "12-01-2026", 2}}));
  EXPECT_EQ(std::filesystem::status("shared/TORVANIX.PLY").permissions(),
            std::filesystem::perms(0660));
}

// Two nodes store their callers again and again, each move sending the
// caller from the top of the ranking to the bottom or back, so that each
// store rewrites the whole file.
TEST_F(PlayersTest, NodesStoringAtOnceLeaveWholeFilesAndLoseNoCaller) {
  std::vector<Player> players = {Best, LastTop};
  // Scores run from 4999 down to 3000, between the nodes' scores near 10000 and -10000.
  for (int i = 1; i <= 2000; ++i)
    players.push_back({"Player " + std::to_string(i), "12-20-2026", 5000 - i});
  players.push_back({"Node 1", "12-23-2026", 0});
  players.push_back({"Node 2", "12-23-2026", 0});
  WriteFile("TORVANIX.PLY", PlayersFile(players));
  std::set<std::string> names;
  for (const Player& p : players) names.insert(Padded(p.Name, 30));
  constexpr int Rounds = 60;
  // Even rounds lead to the top and odd ones to the bottom: node 1 has 10100 in round 0 and -9899
  // in round 1. With fewer than 100 rounds, no two stores share a score.
  auto score = [](int node, int round) {
    return (round % 2 == 0 ? 10000 : -10000) + node * 100 + round;
  };
  auto store = [&score](int node, int round) {
    CurrentPlayer = {Padded("Node " + std::to_string(node), 30), "12-23-2026", score(node, round)};
    StorePlayerAndSort();
  };
  const std::string honours = PlayersFile({Best, LastTop});
  // A whole file has 2004 records (104208 bytes), the honour records unchanged in front, scores
  // that do not rise from record 3 on, and the full set of names. As the number of records is
  // fixed, a caller written twice would push another name out, so comparing the sets finds both
  // losses and doubles.
  auto isWhole = [&](const std::string& bytes) {
    if (bytes.size() != players.size() * 52 || bytes.compare(0, 104, honours) != 0) return false;
    std::set<std::string> seen;
    for (size_t i = 3; i <= players.size(); ++i) {
      const std::string record = RecordOf(bytes, static_cast<int>(i));
      // Record 3 has only an honour record above it, whose score is not ranked, so the comparison
      // starts at record 4.
      if (i > 3 && GetInt32(record, 40) > GetInt32(RecordOf(bytes, static_cast<int>(i) - 1), 40))
        return false;
      seen.insert(record.substr(0, 30));
    }
    seen.insert(honours.substr(0, 30));
    seen.insert(honours.substr(52, 30));
    return seen == names;
  };
  EXPECT_EQ(LookWhileNodesRun(2, Rounds, store, "TORVANIX.PLY", isWhole), -1);
  const std::string file = ReadFile("TORVANIX.PLY");
  for (int node = 1; node <= 2; ++node) {
    SCOPED_TRACE(node);
    // Both nodes end on round 59, node 1 with -9841 and node 2 with -9741. A node that ranked an
    // old copy of the file over the other's last store would bring back an older score.
    const std::string last =
        PlayerBytes("Node " + std::to_string(node), "12-23-2026", score(node, Rounds - 1));
    EXPECT_NE(file.find(last), std::string::npos);
  }
}

}  // namespace
}  // namespace torvanix::test
