// Names carry no escapes: a caller's name with an OSC title sequence, a bell,
// a cursor-position request, DEL and tabs in it, from every kind of drop file
// or typed at the local prompt, reaches the screen, the caller's terminal,
// TORVANIX.PLY, the three bulletins and TORVANIX.ERR without one control
// byte of it, while CP437's own characters stay; and a name an older run
// stored with escapes in it goes on no bulletin raw.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/names.h"
#include "drivers/console.h"
#include "drivers/screen.h"
#include "drivers/systemlog.h"
#include "records/jackpots.h"
#include "records/players.h"
#include "records/records.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

const std::string MenuPrompt = "Choice -=>";
const std::string ScoresShown = "Last Months Top Score";
const std::string Bulletins = "MONOBULL=mono.bbs\r\nANSIBULL=ansi.bbs\r\nRIPBULL=rip.bbs\r\n";

// ESC ] 0 ; ... BEL sets a terminal's title, ESC [ 6 n makes it answer with
// keystrokes; DEL and TAB are control bytes too; 255 is CP437's blank.
const std::string RawName =
    "ann\x1b]0;pwned\x07 l\x7f"
    "ee\x1b[6n\t\x8e\x99\xfe\xffx";
// As the door keeps it: the escape sequences gone whole, the other control
// bytes gone, 255 a blank, ProperName's capitals, CP437's 142, 153 and 254
// as they were.
const std::string KeptName = "Ann Lee\x8e\x99\xfe X";

// The control bytes of a text other than line ends and the door's own
// colour sequences (ESC [ digits and semicolons m), as they appear.
std::string ForeignControls(const std::string& text) {
  std::string foreign;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\r' || byte == '\n' || (byte >= 32 && byte != 127)) continue;
    if (byte == 27 && text.compare(i, 2, "\x1b[") == 0) {
      size_t end = i + 2;
      while (end < text.size() &&
             (isdigit(static_cast<unsigned char>(text[end])) || text[end] == ';'))
        ++end;
      if (end < text.size() && text[end] == 'm') continue;
    }
    foreign += text[i];
  }
  return foreign;
}

// The text with line n (from 1) replaced, keeping the line's CR if it has one.
std::string WithLine(const std::string& text, int n, const std::string& line) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  std::string& old = lines.at(static_cast<size_t>(n - 1));
  old = line + (old.size() >= 2 && old[old.size() - 2] == '\r' ? "\r\n" : "\n");
  std::string joined;
  for (const std::string& each : lines) joined += each;
  return joined;
}

// The name fields of the player file's records.
std::vector<std::string> StoredNames(const std::string& file) {
  std::vector<std::string> names;
  for (size_t at = 0; at + PlayerRecordLength <= file.size(); at += PlayerRecordLength)
    names.push_back(file.substr(at, NameWidth));
  return names;
}

class CallerNamesTest : public DoorTest {
 protected:
  void Configure() {
    WriteFile("TORVANIX.cfg", "BBSNAME=The Board\r\nDOORTIME=30\r\nHOWHARD=EASY\r\n" + Bulletins);
  }
  // Every file and log line the call wrote holds no control byte but the
  // door's own, and the bulletins name the caller as kept.
  void ExpectFilesClean(const std::string& name) {
    for (const char* bulletin : {"mono.bbs", "ansi.bbs", "rip.bbs"}) {
      SCOPED_TRACE(bulletin);
      const std::string text = ReadFile(bulletin);
      EXPECT_NE(text.find(name), std::string::npos);
      EXPECT_EQ(ForeignControls(text), "");
    }
    EXPECT_EQ(ReadFile("mono.bbs").find('\x1b'), std::string::npos);  // MONO has no colour
  }
};

TEST(PlainNameTest, DropsEveryControlByteAndKeepsCp437) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    if (byte == 27) continue;  // the start of a sequence: below
    const std::string one(1, static_cast<char>(byte));
    const std::string plain = PlainName("a" + one + "b");
    if (byte < 32 || byte == 127) {
      EXPECT_EQ(plain, "ab");
    } else if (byte == 255) {
      EXPECT_EQ(plain, "a b");
    } else {
      EXPECT_EQ(plain, "a" + one + "b");
    }
  }
}

// Escape sequences go whole, their text and terminator too; one cut short
// at the end of the name goes to the end.
TEST(PlainNameTest, DropsEscapeSequencesWhole) {
  struct Case {
    const char* Raw;
    const char* Plain;
  };
  const Case cases[] = {
      {"Bob\x1b[1;31mRed", "BobRed"},
      {"Bob\x1b]0;pwned\x07 Lee", "Bob Lee"},
      {"Bob\x1b]2;title\x1b\\ Lee", "Bob Lee"},
      {"Bob\x1bPq#0;2;0;0;0\x1b\\ Lee", "Bob Lee"},
      {"Bob\x1b_app\x07!", "Bob!"},
      {"Bob\x1b"
       "(B Lee",
       "Bob Lee"},
      {"Bob\x1b"
       "7 Lee",
       "Bob Lee"},
      {"Bob\x1b]0;never ended", "Bob"},
      {"Bob\x1b[12", "Bob"},
      {"Bob\x1b", "Bob"},
      {"\x1b[6n"
       "Ann",
       "Ann"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Raw);
    EXPECT_EQ(PlainName(c.Raw), c.Plain);
  }
}

// Every way a name comes in: the caller sees the top scores with their own
// line on it and hangs up there (a local game quits), so the name goes to
// the caller's terminal, the status line, the player file, all three
// bulletins and the carrier-loss line of TORVANIX.ERR.
TEST_F(CallerNamesTest, NameWithEscapesFromEveryDropFileKind) {
  struct Case {
    const char* Kind;
    const char* Fixture;  // nullptr: typed at the local prompt
    const char* CommandLine;
    int NameLine;
  };
  const Case cases[] = {
      {"SFDOORS.DAT", "spitfire/SFDOORS.DAT", "SFDOORS.DAT", 2},
      {"DOOR.SYS", "doorsys-node/DOOR.SYS", "DOOR.SYS", 10},
      {"CALLINFO.BBS", "callinfo-remote/CALLINFO.BBS", "CALLINFO.BBS", 1},
      {"DOOR32.SYS", "door32-serial/door32.sys", "DOOR32.SYS", 6},
      {"typed", nullptr, "LOCAL", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Kind);
    ResetDoor();
    for (const char* file : {"TORVANIX.PLY", "TORVANIX.ERR", "mono.bbs", "ansi.bbs", "rip.bbs"})
      std::remove(file);
    Configure();
    const bool remote = c.Fixture != nullptr;
    std::string keys = " ";  // skips the title
    if (remote) {
      const std::string board = ReadFile(FixturePath(std::string("dropfiles/") + c.Fixture));
      WriteFile(c.CommandLine, WithLine(board, c.NameLine, RawName));
    } else {
      keys = RawName + "\r" + keys;
    }
    const auto atTheScores = [this, remote] {
      EXPECT_EQ(ScreenText(24, 2, static_cast<int>(KeptName.size())), KeptName);
      if (remote) DropCarrier();
    };
    std::vector<Step> steps = {{.Until = MenuPrompt, .Local = "S"},
                               {.Until = ScoresShown, .Then = atTheScores}};
    if (!remote) {
      steps.back().Local = " ";
      steps.push_back({.Until = MenuPrompt, .Local = "Q"});
    }
    Play(steps);
    EXPECT_EQ(RunDoor(c.CommandLine, keys), 0);
    EXPECT_EQ(Call.Lines[DropLine::Name], KeptName);
    if (remote) {
      const std::string sent = TakeSent();
      EXPECT_NE(sent.find(KeptName), std::string::npos);  // the scores showed the name
      for (const std::string escape : {"\x1b]", "\x07", "\x1b[6n", "\x7f", "\t"}) {
        SCOPED_TRACE(static_cast<int>(escape[0]));
        EXPECT_EQ(sent.find(escape), std::string::npos);
      }
      const std::string log = ReadFile("TORVANIX.ERR");
      EXPECT_NE(log.find(KeptName + " Dropped Carrier on "), std::string::npos) << log;
      EXPECT_EQ(ForeignControls(log), "");
    }
    bool stored = false;
    for (const std::string& name : StoredNames(ReadFile("TORVANIX.PLY"))) {
      EXPECT_EQ(ForeignControls(name), "");
      stored = stored || name == FixedText(KeptName, NameWidth);
    }
    EXPECT_TRUE(stored);
    ExpectFilesClean(KeptName);
  }
}

// The same caller twice: the name kept the first time finds the same
// record the second, and the file holds one record of them.
TEST_F(CallerNamesTest, FilteredNameFindsTheSameRecordAgain) {
  Configure();
  const std::string board = ReadFile(FixturePath("dropfiles/doorsys-node/DOOR.SYS"));
  WriteFile("DOOR.SYS", WithLine(board, 10, RawName));
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    ResetDoor();
    Play({{.Until = MenuPrompt, .Local = "Q"}});
    EXPECT_EQ(RunDoor("DOOR.SYS", " "), 0);
  }
  int records = 0;
  for (const std::string& name : StoredNames(ReadFile("TORVANIX.PLY")))
    records += name == FixedText(KeptName, NameWidth) ? 1 : 0;
  EXPECT_EQ(records, 1);
}

// A player file of an older run, its honour records and a player named
// with escapes: the bulletins show those names plain, in their columns.
TEST_F(CallerNamesTest, NameStoredWithEscapesGoesOnNoBulletinRaw) {
  Configure();
  const std::string old = "Old\x1b[6nTimer\x07";
  std::string file;
  for (int32_t score : {900, 800, 700})
    file += EncodePlayerRecord({FixedText(old, NameWidth), "12-01-2026", score});
  WriteFile("TORVANIX.PLY", file);
  WriteFile("DOOR.SYS", ReadFile(FixturePath("dropfiles/doorsys-node/DOOR.SYS")));
  Play({{.Until = MenuPrompt, .Local = "Q"}});
  EXPECT_EQ(RunDoor("DOOR.SYS", " "), 0);
  ExpectFilesClean("OldTimer");
  // Place 1 (the old player) is as long as place 2 (the caller): nothing
  // dropped from the name moved the columns.
  const std::string mono = ReadFile("mono.bbs");
  const size_t first = mono.find("\xBA  1 ");
  const size_t second = mono.find("\xBA  2 ");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(mono.find("\r\n", first) - first, mono.find("\r\n", second) - second);
}

// A player file and a jackpot file of an older run, the names in them with
// escapes, among them the caller's own under his name as that run kept it:
// the top scores and the jackpot listing show every name plain at its full
// width, the caller's line is his (it blinks), and the call finds and
// rewrites his record instead of adding a second one.
TEST_F(CallerNamesTest, NamesStoredWithEscapesShowPlainAndTheCallerFindsHisRecord) {
  Configure();
  const std::string oldTimer = "Old\x1b[6nTimer\x07";
  const std::string caller = "bob\x1b[6n ray\x07";        // the name line of the board's file
  const std::string storedCaller = "Bob\x1b[6n Ray\x07";  // as the older run kept it
  const std::string keptCaller = "Bob Ray";
  std::string players;
  for (int32_t score : {900, 800, 700})
    players += EncodePlayerRecord({FixedText(oldTimer, NameWidth), "12-01-2026", score});
  players += EncodePlayerRecord({FixedText(storedCaller, NameWidth), "12-01-2026", 500});
  WriteFile("TORVANIX.PLY", players);
  std::string jackpots;
  for (int m = 1; m <= 7; ++m)
    jackpots +=
        EncodeJackpotRecord({1000, FixedText("Jack\x1b]0;x\x07Pot", NameWidth), "12-01-2026", 0});
  WriteFile("TORVANIX.DAT", jackpots);
  const std::string board = ReadFile(FixturePath("dropfiles/doorsys-node/DOOR.SYS"));
  WriteFile("DOOR.SYS", WithLine(board, 10, caller));
  std::string scores;
  std::string listing;
  Play({{.Until = MenuPrompt, .Local = "S"},
        {.Until = ScoresShown, .Local = " ", .Then = [&] { scores = TakeSent(); }},
        {.Until = MenuPrompt, .Local = "C"},
        {.Until = "Last Winner", .Local = "\r", .Then = [&] { listing = TakeSent(); }},
        {.Until = MenuPrompt, .Local = "Q"}});
  EXPECT_EQ(RunDoor("DOOR.SYS", " "), 0);
  EXPECT_EQ(StepsLeft(), 0u);
  const std::string oldLine = FixedText("OldTimer", NameWidth) + " with";
  const std::string ownLine = FixedText(keptCaller, NameWidth) + " with";
  EXPECT_NE(scores.find(oldLine), std::string::npos) << scores;
  const size_t own = scores.find(ownLine);
  ASSERT_NE(own, std::string::npos) << scores;
  const size_t sgr = scores.rfind("\x1b[", own);  // the colour of the caller's line
  ASSERT_NE(sgr, std::string::npos);
  EXPECT_NE(scores.substr(sgr, own - sgr).find(";5"), std::string::npos);  // it blinks
  EXPECT_NE(listing.find("JackPot"), std::string::npos) << listing;
  for (const std::string& sent : {scores, listing}) {
    for (const std::string escape : {"\x1b]", "\x07", "\x1b[6n"}) {
      SCOPED_TRACE(static_cast<int>(escape[0]));
      EXPECT_EQ(sent.find(escape), std::string::npos);
    }
  }
  const std::vector<std::string> names = StoredNames(ReadFile("TORVANIX.PLY"));
  EXPECT_EQ(names.size(), 4u);  // the two honour records and two players
  int records = 0;
  for (const std::string& name : names) {
    EXPECT_NE(name, FixedText(storedCaller, NameWidth));
    records += name == FixedText(keptCaller, NameWidth) ? 1 : 0;
  }
  EXPECT_EQ(records, 1);
}

// Lines of TORVANIX.ERR and of the system log made of what a board handed
// over: a drop-file path and a node line with escapes in them reach neither
// log raw.
TEST_F(CallerNamesTest, LogLinesFromTheBoardsTextsArePlain) {
  struct Case {
    const char* Name;
    const char* Directory;  // where the drop file is
    const char* NodeLine;   // line 4 of DOOR.SYS; nullptr: a drop file too short
    const char* Logged;     // what TORVANIX.ERR says, plain
    const char* Prefix;     // what the system log says before it
  };
  const Case cases[] = {
      {"a path with escapes", "n\x1b]0;t\x07", nullptr, "N/DOOR.SYS <=- Not found on ", ""},
      {"a node with escapes", "node", "1\x1b[6n\x07", "Bob Ray Dropped Carrier on ", "node 1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    Console = ConsoleState{};  // no console: the lines go to the system log as well
    Configure();
    std::remove("TORVANIX.ERR");
    std::filesystem::create_directory(c.Directory);
    const std::string path = std::string(c.Directory) + "/DOOR.SYS";
    if (c.NodeLine == nullptr) {
      WriteFile(path, "COM1:\r\n");
    } else {
      const std::string board = ReadFile(FixturePath("dropfiles/doorsys-node/DOOR.SYS"));
      WriteFile(path, WithLine(WithLine(board, 4, c.NodeLine), 10, "Bob Ray"));
      Play({{.Until = MenuPrompt, .Then = [this] { DropCarrier(); }}});
    }
    EXPECT_EQ(RunDoor(path), 0);
    const std::string log = ReadFile("TORVANIX.ERR");
    EXPECT_NE(log.find(c.Logged), std::string::npos) << log;
    EXPECT_EQ(ForeignControls(log), "");
    const std::string expected = std::string(c.Prefix) + c.Logged;
    bool logged = false;
    for (const std::string& line : SystemLog.Lines) {
      EXPECT_EQ(ForeignControls(line), "") << line;
      logged = logged || line.find(expected) != std::string::npos;
    }
    EXPECT_TRUE(logged) << expected;
  }
}

}  // namespace
}  // namespace torvanix::test
