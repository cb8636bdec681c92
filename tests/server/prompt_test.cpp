// A caller at the name prompt apart from his socket: the subnegotiation
// gate (held whole, dropped whole past its cap, never data), the caps on the
// bytes owed to him and taken from him, the bytes taken up to his name and
// its Enter and no further; and the rlogin opening, read up to its end and
// capped.
#include "server/prompt.h"

#include <gtest/gtest.h>

#include "server/board.h"
#include "server/rlogin.h"

namespace torvanix::test {
namespace {

const std::string Iac = "\xff";
const std::string SbTtype = "\xff\xfa\x18";
const std::string Se = "\xff\xf0";

std::string Passed(ServeGate& gate, const std::string& bytes) {
  std::string pass;
  for (const char byte : bytes) GateTake(gate, static_cast<uint8_t>(byte), pass);
  return pass;
}

TEST(ServeGate, PassesTelnetAndHoldsASubnegotiationWhole) {
  const std::string longSb = SbTtype + std::string(ServeSubnegotiationCap, 'x') + Se;
  struct Case {
    const char* Label;
    std::string Bytes;
    std::string Passed;
    int Dropped;
  };
  const Case cases[] = {
      {"data", "Ann", "Ann", 0},
      {"an escaped 255",
       "a\xff\xff"
       "b",
       "a\xff\xff"
       "b",
       0},
      {"a negotiation of option 250 is no subnegotiation",
       "\xff\xfb\xfa"
       "Ann",
       "\xff\xfb\xfa"
       "Ann",
       0},
      {"a command",
       "\xff\xf1"
       "A",
       "\xff\xf1"
       "A",
       0},
      {"a short subnegotiation is passed at its end",
       "A" + SbTtype + std::string("\x00xterm", 6) + Se + "B",
       "A" + SbTtype + std::string("\x00xterm", 6) + Se + "B", 0},
      {"an escaped 255 inside one",
       SbTtype +
           "a\xff\xff"
           "b" +
           Se,
       SbTtype +
           "a\xff\xff"
           "b" +
           Se,
       0},
      {"an unfinished one is held", "A" + SbTtype + "xterm", "A", 0},
      {"one past the cap is dropped whole, up to its end", "A" + longSb + "B", "AB", 1},
      {"an escaped 255 does not end a dropped one",
       SbTtype + std::string(ServeSubnegotiationCap, 'x') +
           "\xff\xff"
           "Mallory\r\n" +
           Se + "B",
       "B", 1},
      {"the Mallory attack: nothing after the opening is data",
       SbTtype + std::string(16385, 'x') + "Mallory\r\n", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    ServeGate gate;
    EXPECT_EQ(testing::PrintToString(Passed(gate, c.Bytes)), testing::PrintToString(c.Passed));
    EXPECT_EQ(gate.Dropped, c.Dropped);
    EXPECT_LE(gate.Held.size(), ServeSubnegotiationCap + 1);
  }
}

// A prompt on the board's own prompt, its offers and greeting left unsent.
struct PromptFixture : ::testing::Test {
  ServePrompt Prompt;
  void SetUp() override {
    ASSERT_TRUE(PromptOpen(Prompt, ServeTelnetBoard));
    PromptSent(Prompt, Prompt.Owed.size());
  }
  void TearDown() override { PromptClose(Prompt); }
};

using ServePromptTest = PromptFixture;

TEST_F(ServePromptTest, TakesUpToTheNameAndItsEnterAndNoFurther) {
  struct Case {
    const char* Label;
    std::string Bytes;
    size_t Taken;
    bool Tail;  // an LF or NUL may still come
  };
  const Case cases[] = {
      {"CR LF", "Ann\r\nB", 5, false},      {"CR NUL", std::string("Ann\r\0B", 6), 5, false},
      {"CR and a key", "Ann\rB", 4, false}, {"CR at the end", "Ann\r", 4, true},
      {"LF alone", "Ann\nB", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    ServePrompt prompt;
    ASSERT_TRUE(PromptOpen(prompt, ServeTelnetBoard));
    EXPECT_EQ(PromptTake(prompt, c.Bytes), c.Taken);
    EXPECT_EQ(prompt.Typing.Text, "Ann");
    EXPECT_EQ(prompt.Tail, c.Tail);
    EXPECT_EQ(PromptDone(prompt), !c.Tail);
    PromptClose(prompt);
  }
}

TEST_F(ServePromptTest, TheLfAfterACrInAnotherReadIsStillThePrompts) {
  EXPECT_EQ(PromptTake(Prompt, "Ann\r"), 4u);
  EXPECT_FALSE(PromptDone(Prompt));
  EXPECT_EQ(PromptTake(Prompt, std::string("\0Bob", 4)), 1u);
  EXPECT_TRUE(PromptDone(Prompt));
  EXPECT_EQ(PromptTake(Prompt, "Bob"), 0u);
}

// IAC SB 24, then past the gate's cap, then a name: the name never comes
// of it, and the caller is let go once he has sent his share.
TEST_F(ServePromptTest, ASubnegotiationNeverBecomesTheName) {
  const std::string attack = SbTtype + std::string(16385, 'x') + "Mallory\r\n";
  PromptTake(Prompt, attack);
  EXPECT_FALSE(Prompt.Typing.Done);
  EXPECT_EQ(Prompt.Typing.Text, "");
  EXPECT_EQ(Prompt.Fault, PromptFault::SentTooMuch);
  EXPECT_EQ(Prompt.Gate.Dropped, 1);

  // Dropped whole up to its end, the caller's name after it is his.
  ServePrompt next;
  ASSERT_TRUE(PromptOpen(next, ServeTelnetBoard));
  PromptTake(next, SbTtype + std::string(1000, 'x') + "Mallory" + Se + "Ann\r");
  EXPECT_TRUE(next.Typing.Done);
  EXPECT_EQ(next.Typing.Text, "Ann");
  PromptClose(next);
}

TEST_F(ServePromptTest, ACallerWhoStopsReadingIsAtFaultPastTheOwedCap) {
  // Each Enter on nothing asks again: he is owed a prompt he never takes.
  const size_t taken = PromptTake(Prompt, std::string(ServeOwedCap, '\r'));
  EXPECT_EQ(Prompt.Fault, PromptFault::OwedTooMuch);
  EXPECT_LT(taken, ServeOwedCap);
  EXPECT_LE(Prompt.Owed.size(), ServeOwedCap + 64);
  // Nothing more is taken from him.
  EXPECT_EQ(PromptTake(Prompt, "Ann\r"), 0u);
}

TEST_F(ServePromptTest, ACallerWhoSendsTooMuchBeforeHisNameIsAtFault) {
  // Cursor keys: no echo, nothing owed, only bytes taken.
  std::string keys;
  while (keys.size() <= ServePromptBytesCap) keys += "\x1b[A";
  PromptTake(Prompt, keys);
  EXPECT_EQ(Prompt.Fault, PromptFault::SentTooMuch);
  EXPECT_EQ(Prompt.Taken, ServePromptBytesCap + 1);
}

TEST(ServeRloginOpening, ReadUpToItsEnd) {
  const std::string opening = std::string("\0root\0Ann Lee\0xterm/38400\0", 26);
  struct Case {
    const char* Label;
    std::vector<std::string> Pieces;
    size_t Taken;  // of all the pieces
    RloginFault Fault;
    bool Done;
  };
  const Case cases[] = {
      {"whole, keys after it", {opening + "Bx"}, opening.size(), RloginFault::None, true},
      {"in pieces",
       {opening.substr(0, 3), opening.substr(3, 9), opening.substr(12)},
       opening.size(),
       RloginFault::None,
       true},
      {"not begun with NUL", {"GET / HTTP/1.0\r\n"}, 1, RloginFault::NotRlogin, false},
      {"too long",
       {std::string("\0", 1) + std::string(RloginOpeningCap * 2, 'x')},
       RloginOpeningCap + 1,
       RloginFault::TooLong,
       false},
      {"unfinished", {opening.substr(0, 10)}, 10, RloginFault::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    RloginOpening read;
    size_t taken = 0;
    for (const std::string& piece : c.Pieces) taken += RloginTake(read, piece);
    EXPECT_EQ(taken, c.Taken);
    EXPECT_EQ(read.Fault, c.Fault);
    EXPECT_EQ(RloginDone(read), c.Done);
    if (c.Done) {
      EXPECT_EQ(RloginServerUser(read), "Ann Lee");
      EXPECT_EQ(RloginTerminal(read), "xterm");
    }
  }
}

}  // namespace
}  // namespace torvanix::test
