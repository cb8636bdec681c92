// TORVANIX.cfg: the line syntax, the settings table and the count rule that
// decides between a remote call and a forced local run.
#include "door/config.h"
#include "door/door.h"
#include "drivers/idle.h"
#include "drivers/screen.h"
#include "shell/shell.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

struct LineCase {
  const char* Line;
  bool Counts;
  const char* Key;
  const char* Value;
};

TEST(ConfigLine, SplitsKeyAndValue) {
  const LineCase cases[] = {
      {"   doortime = 45 ; per call", true, "DOORTIME", "45"},
      {"BBSNAME=The Lair", true, "BBSNAME", "THE LAIR"},
      {"BBSNAME=A=B", true, "BBSNAME", "A=B"},
      {"BBSNAME=", true, "BBSNAME", ""},
      {"BBSNAME", false, "", ""},
      {";BBSNAME=X", false, "", ""},
      {"   ;BBSNAME=X", false, "", ""},
      {"", false, "", ""},
      {" Some Key =   spaced value  ", true, "SOME KEY", "SPACED VALUE"},
      {"X=;only a comment", true, "X", ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.Line);
    std::string key, value;
    EXPECT_EQ(ParseConfigLine(c.Line, key, value), c.Counts);
    if (!c.Counts) continue;
    EXPECT_EQ(key, c.Key);
    EXPECT_EQ(value, c.Value);
  }
}

class ConfigTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // A forced local run asks for a name; the screen above it is kept.
    Play({{.Until = "Enter your name", .Local = "Tester\r", .Then = [this] {
             for (int row = 1; row <= 23; ++row) ScreenAtPrompt += ScreenText(row) + "\n";
           }}});
  }
  // Reads the file with a remote command line (a DOOR.SYS for a caller on
  // port 1); the logon then needs a name only when the file forces a local run.
  void Read(const std::string& bytes) {
    WriteFile("TORVANIX.cfg", bytes);
    Identity.ConfigFileName = "TORVANIX.cfg";
    Call.LocalRun = false;
    WriteRemoteDropFile();
    ReadConfig();
  }
  void WriteRemoteDropFile() {
    WriteFile("DOOR.SYS",
              "COM1:\r\n2400\r\n8\r\n1\r\n2400\r\nY\r\nY\r\nY\r\nY\r\nAnn Lee\r\n\r\n\r\n\r\n\r\n"
              "100\r\n\r\n\r\n\r\n45\r\nGR\r\n");
    Call.DropFilePath = "DOOR.SYS";
  }
  bool SaidNotFound() const {
    return ScreenAtPrompt.find("Config file not found") != std::string::npos;
  }

  // What the screen showed when the name prompt waited; empty when none did.
  std::string ScreenAtPrompt;
};

TEST_F(ConfigTest, StoresEverySetting) {
  Read(
      "BBSNAME=The Lair\r\nSFIRST=ann\r\nSLAST=Lee\r\nDOORTIME=30\r\nANSIBULL=a.ans\r\n"
      "MONOBULL=m.txt\r\nRIPBULL=r.rip\r\nHOWHARD=easy\r\nTIMEPLAY=yes\r\nCOM2IRQ=5\r\n"
      "COM3IRQ=IRQ5\r\nCOM4IRQ=7\r\n");
  EXPECT_EQ(Config.BbsName, "THE LAIR");
  EXPECT_EQ(Config.SysopFirstName, "ANN");
  EXPECT_EQ(Config.SysopLastName, "LEE");
  EXPECT_EQ(Config.DoorTime, "30");
  EXPECT_EQ(Config.AnsiBulletin, "A.ANS");
  EXPECT_EQ(Config.MonoBulletin, "M.TXT");
  EXPECT_EQ(Config.RipBulletin, "R.RIP");
  EXPECT_EQ(Config.HowHard, "EASY");
  EXPECT_EQ(Config.TimePlay, "YES");
  EXPECT_EQ(Config.ComIrq[0], 0);
  EXPECT_EQ(Config.ComIrq[1], 0);
  EXPECT_EQ(Config.ComIrq[2], 5);
  EXPECT_EQ(Config.ComIrq[3], 0);
  EXPECT_EQ(Config.ComIrq[4], 7);
  EXPECT_FALSE(Call.LocalRun);
  EXPECT_FALSE(SaidNotFound());
}

TEST_F(ConfigTest, LaterLineWins) {
  Read("BBSNAME=First\r\nBBSNAME=Second\r\nDOORTIME=10\r\n");
  EXPECT_EQ(Config.BbsName, "SECOND");
}

TEST_F(ConfigTest, UnknownKeysCountAsSettings) {
  Read("A=1\r\nB=2\r\nC=3\r\n");
  EXPECT_FALSE(Call.LocalRun);
  EXPECT_FALSE(SaidNotFound());
}

TEST_F(ConfigTest, FewerThanThreeSettingsForceALocalRun) {
  Read("BBSNAME=X\r\nDOORTIME=30\r\n; a comment\r\nno equals sign\r\n");
  EXPECT_TRUE(SaidNotFound());
  EXPECT_TRUE(Call.LocalRun);
  EXPECT_EQ(Config.DoorTime, "30");  // what was read stays in force
  EXPECT_EQ(Config.BbsName, "DOS");  // the local logon names the board DOS
}

TEST_F(ConfigTest, MissingFileIsReportedNotMadeAndForcesALocalRun) {
  Identity.ConfigFileName = "TORVANIX.cfg";
  ReadConfig();
  EXPECT_FALSE(HasFile("TORVANIX.cfg"));
  EXPECT_TRUE(SaidNotFound());
  EXPECT_TRUE(Call.LocalRun);
}

TEST_F(ConfigTest, OtherLineEndsAndTheEndOfFileByte) {
  Read("BBSNAME=lf\nDOORTIME=20\rHOWHARD=hard\x1aTIMEPLAY=YES\r\n");
  EXPECT_EQ(Config.BbsName, "LF");
  EXPECT_EQ(Config.DoorTime, "20");
  EXPECT_EQ(Config.HowHard, "HARD");
  EXPECT_EQ(Config.TimePlay, "");  // after the Ctrl-Z nothing is read
}

TEST_F(ConfigTest, FileNameMatchedWithoutRegardToCase) {
  WriteFile("torvanix.CFG", "BBSNAME=Case\r\nA=1\r\nB=2\r\n");
  WriteRemoteDropFile();
  Identity.ConfigFileName = "TORVANIX.cfg";
  ReadConfig();
  EXPECT_EQ(Config.BbsName, "CASE");
  EXPECT_FALSE(HasFile("TORVANIX.cfg"));  // no second file was created
}

}  // namespace
}  // namespace torvanix::test
