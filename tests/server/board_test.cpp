// The board's side of `torvanix SERVE`: the name prompt's line editing (the
// echo and the name taken), the lowest free node and the node of a
// directory name, the name an rlogin opening gives, and the DOOR32.SYS it
// writes, read back by the door's own logon as a caller on his telnet
// socket or on his rlogin one.
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door/door.h"
#include "drivers/files.h"
#include "drivers/port.h"
#include "drivers/testline.h"
#include "server/board.h"
#include "shell/menu.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

const std::string Prompt = "Your name: ";

struct Typed {
  std::string Echo;
  ServeTyping Typing;
};

Typed TypeAtPrompt(const std::string& keys) {
  Typed typed;
  for (char key : keys) {
    if (typed.Typing.Done) break;
    typed.Echo += ServeNameKey(typed.Typing, static_cast<uint8_t>(key));
  }
  return typed;
}

TEST(ServeNamePrompt, EditsTheNameAndEchoesWhatItKeeps) {
  struct Case {
    const char* Label;
    std::string Keys;
    std::string Echo;
    std::string Name;
    bool Done;
  };
  const Case cases[] = {
      {"a name and Enter", "Ann Lee\r", "Ann Lee\r\n", "Ann Lee", true},
      {"LF alone is Enter", "Ann\n", "Ann\r\n", "Ann", true},
      {"Enter on nothing asks again", "\r", "\r\n" + Prompt, "", false},
      {"CR LF asks again once", "\r\n", "\r\n" + Prompt, "", false},
      {"CR NUL asks again once", std::string("\r\0", 2), "\r\n" + Prompt, "", false},
      {"two Enters ask twice", "\r\r", "\r\n" + Prompt + "\r\n" + Prompt, "", false},
      {"a name after asking again", "\r\nBo\r", "\r\n" + Prompt + "Bo\r\n", "Bo", true},
      {"blanks in front are not taken", "  Ann\r", "Ann\r\n", "Ann", true},
      {"blanks behind are echoed, then trimmed", "Ann  \r", "Ann  \r\n", "Ann", true},
      {"Backspace and Delete erase", "Anx\by\x7fn\r", "Anx\b \by\b \bn\r\n", "Ann", true},
      {"Backspace on nothing",
       "\b\x7f"
       "A\r",
       "A\r\n", "A", true},
      {"a cursor key", "A\x1b[1;5Cb\r", "Ab\r\n", "Ab", true},
      {"a function key", "A\x1bOPb\x1b[21~c\r", "Abc\r\n", "Abc", true},
      {"an Alt key", "A\x1bxb\r", "Ab\r\n", "Ab", true},
      {"a lone Escape before Enter", "Ab\x1b\r", "Ab\r\n", "Ab", true},
      {"control bytes", "A\x01\x07\tb\x1a\r", "Ab\r\n", "Ab", true},
      {"a UTF-8 letter is kept in CP437, echoed as sent", "Zo\xc3\xab \xe5\x90\x8d\xe5\x89\x8d\r",
       "Zo\xc3\xab \r\n", "Zo\x89", true},
      {"a CP437 terminal's own letters",
       "A\x82\xff"
       "b\r",
       "A\x82\xff"
       "b\r\n",
       "A\x82\xff"
       "b",
       true},
      {"a UTF-8 lead with no character after it is CP437's",
       "\xc3"
       "x\r",
       "\xc3"
       "x\r\n",
       "\xc3"
       "x",
       true},
      {"a title string",
       "A\x1b]0;pwned\x07"
       "b\r",
       "Ab\r\n", "Ab", true},
      {"a device control string", "A\x1bPq1\x1b\\b\r", "Ab\r\n", "Ab", true},
      {"30 characters at most", std::string(35, 'x') + "\r", std::string(30, 'x') + "\r\n",
       std::string(30, 'x'), true},
      {"no Enter yet", "Ann", "Ann", "Ann", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    const Typed typed = TypeAtPrompt(c.Keys);
    EXPECT_EQ(typed.Echo, c.Echo);
    EXPECT_EQ(typed.Typing.Text, c.Name);
    EXPECT_EQ(typed.Typing.Done, c.Done);
  }
}

TEST(ServeNodes, TheLowestFreeNodeFromOne) {
  struct Case {
    std::vector<int> Busy;
    int Node;
  };
  const Case cases[] = {{{}, 1},        {{1}, 2},       {{2}, 1},    {{1, 2, 3}, 4},
                        {{3, 1, 2}, 4}, {{1, 3, 5}, 2}, {{2, 2}, 1}, {{1, 1, 2}, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(LowestFreeNode(c.Busy), c.Node) << testing::PrintToString(c.Busy);
  }
  EXPECT_EQ(NodeDirectoryName(2), "node2");
}

class ServeDropFileTest : public DoorTest {
 protected:
  // The board's drop file for a call that came in the way given, read back
  // by the door's own logon: the line the door then opens on port 1.
  void ReadBack(ServeWay way, const std::string& lineType, const std::string& device) {
    ServeCall call;
    call.Name = "Ann Lee";
    call.Node = 2;
    call.Way = way;
    int pair[2];  // the socket the board hands over, open in this process
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    call.Socket = pair[1];
    const std::string socket = std::to_string(pair[1]);
    const std::vector<std::string> lines = ServeDoor32Lines(call);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], lineType);
    EXPECT_EQ(lines[1], socket);
    EXPECT_EQ(lines[5], "Ann Lee");
    EXPECT_EQ(lines[10], "2");

    WriteFile("TORVANIX.cfg", "BBSNAME=The Board\r\nDOORTIME=90\r\nHOWHARD=EASY\r\n");
    std::filesystem::create_directory("node2");
    TextFileWriteLines("node2/DOOR32.SYS", lines);
    ASSERT_EQ(ExitCodeOf([] { Startup("node2/DOOR32.SYS"); }), -1);
    EXPECT_EQ(Call.BbsType, "DOOR32.SYS BBS");
    EXPECT_EQ(Call.LineDevice, device + socket);
    EXPECT_EQ(Port.Devices[1], device + socket);
    EXPECT_EQ(TestLine.OpenedPort, 1);
    EXPECT_EQ(Call.Lines[DropLine::Name], "Ann Lee");
    EXPECT_EQ(Call.Lines[DropLine::AnsiFlag], "TRUE");
    EXPECT_EQ(Call.Lines[DropLine::MinutesLeft], "60");  // the board's hour, under DOORTIME
    EXPECT_EQ(Call.Lines[DropLine::Security], "10");
    EXPECT_EQ(Call.Lines[DropLine::ConnectRate], "115200");
    close(pair[0]);
    close(pair[1]);
  }
};

// What the board writes is what the door takes for a caller on his socket:
// the telnet line on the descriptor, the name, ANSI, the minutes and level.
TEST_F(ServeDropFileTest, TheDoorReadsItAsACallerOnHisTelnetSocket) {
  ReadBack(ServeWay::Telnet, "2", "TELNET:");
}

// An rlogin caller's socket carries no telnet: the door takes it as a plain
// descriptor line.
TEST_F(ServeDropFileTest, TheDoorReadsItAsAnRloginCallerOnAPlainLine) {
  ReadBack(ServeWay::Rlogin, "1", "FD:");
}

TEST(ServeNodes, TheNodeOfADirectoryName) {
  struct Case {
    const char* Name;
    int Node;
  };
  const Case cases[] = {{"node1", 1},     {"node12", 12},     {"node9999", 9999}, {"node", 0},
                        {"node0", 0},     {"node01", 0},      {"node1x", 0},      {"Node1", 0},
                        {"node12345", 0}, {"TORVANIX.PLY", 0}};
  for (const Case& c : cases) EXPECT_EQ(NodeOfNodeDirectory(c.Name), c.Node) << c.Name;
  EXPECT_EQ(NodeOfNodeDirectory(NodeDirectoryName(7)), 7);
}

TEST(ServeRloginName, TheNameAnOpeningGives) {
  struct Case {
    std::string Given;
    std::string Name;
  };
  const Case cases[] = {{"Ann Lee", "Ann Lee"},
                        {"  Ann  ", "Ann"},
                        {"A\x1b[2Jnn\x7f", "A[2Jnn"},
                        {std::string(40, 'x'), std::string(30, 'x')},
                        {"\x01\x02 ", ""},
                        {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(ServeGivenName(c.Given), c.Name) << c.Given;
}

}  // namespace
}  // namespace torvanix::test
