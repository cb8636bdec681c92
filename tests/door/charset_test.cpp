// The caller's character set: CP437 bytes as a UTF-8 caller gets them (the
// suits and the boxes as glyphs, the design's controls and escape sequences
// as they are); a UTF-8 caller's keys at a line prompt and in the chat; and
// the probe that asks the terminal, with the answer in pieces and the
// caller's keys around it.
#include <string>
#include <vector>

#include "door/charset.h"
#include "door/chat.h"
#include "door/door.h"
#include "door/waits.h"
#include "drivers/clock.h"
#include "drivers/screen.h"
#include "tests/harness/harness.h"

namespace torvanix::test {
namespace {

TEST(CallerCharsetTest, Cp437BytesAsAUtf8CallerGetsThem) {
  struct Case {
    const char* Name;
    std::vector<std::string> Sends;  // one call each, the scan carried over
    std::string Utf8;
  };
  const Case cases[] = {
      {"the suits", {"\x03\x04\x05\x06"}, "\u2665\u2666\u2663\u2660"},
      {"a box and a block", {"\xda\xc4\xbf\xdb"}, "\u250c\u2500\u2510\u2588"},
      {"letters of the page", {"\x82\x81\x9c\xab"}, "\u00e9\u00fc\u00a3\u00bd"},
      {"the house and the blank", {std::string("\x7f\0", 2)}, "\u2302 "},
      {"CR, LF and BS as they are", {"a\r\n\b"}, "a\r\n\b"},
      {"BEL and TAB as their glyphs", {"\x07\x09"}, "\u2022\u25cb"},
      {"a colour sequence as it is", {"\x1b[1;37;40m\x04"}, "\x1b[1;37;40m\u2666"},
      {"a cursor move, then text", {"\x1b[12;30H\xb3"}, "\x1b[12;30H\u2502"},
      {"a sequence split over sends", {"\x1b[0;3", "4;47m\xc4"}, "\x1b[0;34;47m\u2500"},
      {"an escape before other than a bracket",
       {"\x1b"
        "7\x03"},
       "\x1b"
       "7\u2665"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SequenceScan scan = SequenceScan::Text;
    std::string utf8, cp437;
    for (const std::string& send : c.Sends) {
      utf8 += InCallerCharset(send, CallerCharset::Utf8, scan);
      cp437 += InCallerCharset(send, CallerCharset::Cp437, scan);
    }
    EXPECT_EQ(utf8, c.Utf8);
    std::string all;
    for (const std::string& send : c.Sends) all += send;
    EXPECT_EQ(cp437, all);  // CP437 callers get today's bytes
  }
}

TEST(CallerCharsetTest, CursorReports) {
  struct Case {
    const char* Bytes;
    int Column;
    size_t Length;
  };
  const Case cases[] = {
      {"\x1b[5;2R", 2, 6}, {"\x1b[12;4Rx", 4, 7}, {"\x1b[;2R", 2, 5},    {"\x1b[5;2", 0, 0},
      {"\x1b", 0, 0},      {"\x1b[5;;2R", -1, 0}, {"\x1b[?5;2R", -1, 0}, {"\x1b[5;0R", -1, 0},
      {"\x1bx", -1, 0},    {"\x1b[5R", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Bytes);
    size_t length = 0;
    EXPECT_EQ(CursorReportColumn(c.Bytes, length), c.Column);
    if (c.Column > 0) {
      EXPECT_EQ(length, c.Length);
    }
  }
}

class CharsetCallTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ConnectCaller();
    Call.CallEndTime = ClockNow() + 3600;
  }
};

// What a UTF-8 caller types reaches a line as CP437: two, three and four
// bytes, split over reads, malformed, and characters the page has not.
TEST_F(CharsetCallTest, Utf8KeysAtALinePrompt) {
  struct Case {
    const char* Name;
    std::vector<std::string> Reads;
    std::string Line;
  };
  const Case cases[] = {
      {"two-byte letters", {"Zo\xc3\xab \xc2\xa3\xc2\xbd\r"}, "Zo\x89 \x9c\xab"},
      {"three bytes the page has", {"\xe2\x94\x80\xe2\x96\x88!\r"}, "\xc4\xdb!"},
      {"characters the page has not",
       {"a\xe2\x82\xac\xf0\x9f\x98\x80"
        "b\xe5\x90\x8d\r"},
       "ab"},
      {"split over reads", {"x\xc3", "\xa9y\xe2\x94", "\x80\r"}, "x\x82y\xc4"},
      {"a sequence broken off",
       {"\xc3"
        "A\xe2\x94"
        "B\r"},
       "AB"},
      {"stray continuation bytes",
       {"\x80\xbf"
        "ok\r"},
       "ok"},
      {"overlong and surrogate forms",
       {"\xc0\xaf\xe0\x80\xaf\xed\xa0\x80"
        "z\r"},
       "z"},
      {"a picture of a control",
       {"\xe2\x99\xa5"
        "c\r"},
       "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    SetUp();
    Call.Charset = CallerCharset::Utf8;
    std::vector<Step> steps;
    for (const std::string& read : c.Reads) steps.push_back({.Caller = read, .After = 0.05});
    Play(steps);
    InputLine();
    EXPECT_EQ(Prompt.InputText, c.Line);
    EXPECT_EQ(StepsLeft(), 0u);
  }
}

TEST_F(CharsetCallTest, Utf8LettersInTheChat) {
  Call.Charset = CallerCharset::Utf8;
  Play({{.Caller = "\xc3\xa9t\xc3\xa9"}, {.Until = "\x82t\x82", .Local = "\x1b"}});
  std::string key;
  SysopChat(key);
  EXPECT_EQ(StepsLeft(), 0u);
  EXPECT_TRUE(ScreenShows("\x82t\x82"));
  const std::string sent = TakeSent();
  EXPECT_EQ(CountOf(sent, "\u00e9"), 2) << sent;  // the echo in UTF-8
  EXPECT_EQ(CountOf(sent, "\x82"), 0);
}

TEST_F(CharsetCallTest, TheProbeAsksTheTerminal) {
  const std::string probe = "\r\xe2\x94\x80\x1b[6n";
  struct Case {
    const char* Name;
    std::vector<std::string> Answer;  // reads, a tenth of a second apart
    CallerCharset Charset;
    std::string Line;  // what the next line prompt gets
  };
  const Case cases[] = {
      {"one column", {"\x1b[3;2R"}, CallerCharset::Utf8, ""},
      {"three columns", {"\x1b[3;4R"}, CallerCharset::Cp437, ""},
      {"no answer", {}, CallerCharset::Cp437, ""},
      {"an answer in three reads", {"\x1b[", "3;", "2R"}, CallerCharset::Utf8, ""},
      {"keys before and after", {"ab\x1b[3;2Rcd\r"}, CallerCharset::Utf8, "abcd"},
      {"keys between the pieces", {"a\x1b[3", ";2Rb\r"}, CallerCharset::Utf8, "ab"},
      {"a garbled answer", {"\x1b[3;;2Rok\r"}, CallerCharset::Cp437, "ok"},
      {"answered twice", {"\x1b[3;2R\x1b[3;2Rok\r"}, CallerCharset::Utf8, "ok"},
      {"the second answer later", {"\x1b[3;2R", "\x1b[3;2R", "ok\r"}, CallerCharset::Utf8, "ok"},
      {"a UTF-8 key after the answer", {"\x1b[3;2R\xc3\xa9\r"}, CallerCharset::Utf8, "\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetDoor();
    SetUp();
    Config.Charset = "AUTO";
    std::vector<Step> steps;
    for (const std::string& read : c.Answer) steps.push_back({.Caller = read, .After = 0.1});
    Play(steps);
    TakeSent();
    const double start = ClockNow();
    ChooseCallerCharset();
    EXPECT_LE(ClockNow() - start, CharsetProbeSeconds + 0.01);
    EXPECT_EQ(Call.Charset, c.Charset);
    EXPECT_EQ(TakeSent(), probe + "\r   \r");
    if (!c.Line.empty()) {
      InputLine();
      EXPECT_EQ(Prompt.InputText, c.Line);
    }
    EXPECT_EQ(StepsLeft(), 0u);
  }
}

// Only an ANSI caller on the line is asked; the set named is taken as it is.
TEST_F(CharsetCallTest, TheSettingChoosesTheSet) {
  struct Case {
    const char* Setting;
    bool Ansi;
    CallerCharset Charset;
    bool Asked;
  };
  const Case cases[] = {
      {"", true, CallerCharset::Cp437, false},       {"CP437", true, CallerCharset::Cp437, false},
      {"UTF-8", true, CallerCharset::Utf8, false},   {"UTF8", true, CallerCharset::Utf8, false},
      {"AUTO", false, CallerCharset::Cp437, false},  {"UTF-8", false, CallerCharset::Cp437, false},
      {"LATIN1", true, CallerCharset::Cp437, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Setting) + (c.Ansi ? " ansi" : " mono"));
    ResetDoor();
    ConnectCaller(c.Ansi);
    Config.Charset = c.Setting;
    ChooseCallerCharset();
    EXPECT_EQ(Call.Charset, c.Charset);
    EXPECT_EQ(TakeSent().find("\x1b[6n") != std::string::npos, c.Asked);
  }
}

}  // namespace
}  // namespace torvanix::test
