// Texts and numbers the door's way: the value at a text's start, numbers
// written with their leading blank, blanks trimmed, the case of letters
// changed without touching CP437's own characters, and halves floored.
#include <climits>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "door/text.h"

namespace torvanix::test {
namespace {

TEST(TextTest, ValueIsTheNumberAtTheStart) {
  struct Case {
    const char* Text;
    double Value;
  };
  const Case cases[] = {
      {"25", 25},
      {"   25", 25},  // leading blanks are skipped
      {"25 minutes", 25},
      {"12abc", 12},
      {"12 34", 12},  // the first blank after the digits ends the number
      {"007", 7},
      {"", 0},
      {"    ", 0},
      {"abc", 0},
      {"x12", 0},
      {"-3", -3},
      {"  -3.5", -3.5},
      {"+7", 7},
      {".5", 0.5},
      {"-.25", -0.25},
      {"2.5", 2.5},
      {"1.2.3", 1.2},
      {"1.", 1},
      {"0.3", 0.3},
      {"12.3456789012345", 12.3456789012345},
      // Exponents, as the door itself writes numbers too large or too small
      // for seven digits; an E without digits is no exponent.
      {"1E3", 1000},
      {"1e+15", 1e15},
      {"2.5e-3", 0.0025},
      {"-1.234568e+07", -12345680},
      {"1E", 1},
      {"1e+", 1},
      {"E5", 0},
      {"0e584", 0},
      {"-0.0E+999", 0},
      // Past 32 bits and past the digits a double holds.
      {"2147483648", 2147483648.0},
      {"123456789012345678", 123456789012345678.0},
      {"99999999999999999999999", 1e23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_DOUBLE_EQ(TextValue(c.Text), c.Value);
  }
}

TEST(TextTest, NumbersAreWrittenWithALeadingBlankUnlessNegative) {
  struct Case {
    double Value;
    const char* Text;
    const char* Digits;
  };
  const Case cases[] = {
      {25, " 25", "25"},
      {0, " 0", "0"},
      {-1, "-1", "-1"},
      {2.5, " 2.5", "2.5"},
      {-2.5, "-2.5", "-2.5"},
      {0.5, " .5", ".5"},  // fractions below one have no zero before the point
      {-0.25, "-.25", "-.25"},
      {1.4, " 1.4", "1.4"},
      {0.1 + 0.2, " .3", ".3"},
      {100.0 / 3, " 33.33333", "33.33333"},
      {4916, " 4916", "4916"},
      {1e6, " 1000000", "1000000"},
      {2147483647, " 2147483647", "2147483647"},
      {-2147483648.0, "-2147483648", "-2147483648"},
      // A negative zero (nothing typed after a minus sign, a loss times no
      // coins) is zero.
      {-0.0, " 0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(NumberText(c.Value), c.Text);
    EXPECT_EQ(NumberDigits(c.Value), c.Digits);
  }
}

TEST(TextTest, TheValueOfAMinusSignAloneIsWrittenAsZero) {
  for (const char* text : {"-", " -", "-abc", "-0", "-.0"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(NumberText(TextValue(text)), " 0");
  }
}

// Whatever the door writes as a number (minutes and seconds in the drop
// file) it must read back as that number, to the seven digits written.
TEST(TextTest, NumbersWrittenAreReadBack) {
  const double values[] = {25,  -1,   0.5,   -0.25, 1.4,        33.33333, 2147483647,
                           1e6, 1e15, -1e15, 1e16,  12345678.5, 1e-5,     5.551115e-17};
  for (double value : values) {
    const std::string text = NumberText(value);
    SCOPED_TRACE(text);
    EXPECT_NEAR(TextValue(text), value, std::fabs(value) * 5e-7);
  }
}

TEST(TextTest, TrimmingTakesBlanksOnly) {
  const std::string nbsp = "\xff";
  struct Case {
    std::string Text, Left, Right, Both;
  };
  const Case cases[] = {
      {"  a b  ", "a b  ", "  a b", "a b"},
      {"a", "a", "a", "a"},
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"\ta\t", "\ta\t", "\ta\t", "\ta\t"},
      // CP437's non-breaking blank is a character, not a blank.
      {nbsp + "a" + nbsp, nbsp + "a" + nbsp, nbsp + "a" + nbsp, nbsp + "a" + nbsp},
      {" \r\n ", "\r\n ", " \r\n", "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.Text + "\"");
    EXPECT_EQ(TrimLeft(c.Text), c.Left);
    EXPECT_EQ(TrimRight(c.Text), c.Right);
    EXPECT_EQ(Trim(c.Text), c.Both);
  }
}

// Only the 26 ASCII letters change case: CP437's accented letters and box
// lines above 127 stay the bytes they are.
TEST(TextTest, CaseChangesTheAsciiLettersOfEveryByte) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string text(1, static_cast<char>(byte));
    const bool lower = byte >= 'a' && byte <= 'z';
    const bool upper = byte >= 'A' && byte <= 'Z';
    EXPECT_EQ(UpperCase(text), std::string(1, static_cast<char>(lower ? byte - 32 : byte)));
    EXPECT_EQ(LowerCase(text), std::string(1, static_cast<char>(upper ? byte + 32 : byte)));
  }
  EXPECT_EQ(UpperCase("M\x81ller \x9a\xcd"), "M\x81LLER \x9a\xcd");
  EXPECT_EQ(LowerCase("M\x9aLLER \x81\xcd"), "m\x9aller \x81\xcd");
  EXPECT_EQ(UpperCase(std::string("a\0b", 3)), std::string("A\0B", 3));
}

TEST(TextTest, HalvesAreFlooredAlsoBelowZero) {
  struct Case {
    int Value, Half;
  };
  const Case cases[] = {
      {0, 0},
      {1, 0},
      {2, 1},
      {3, 1},
      {-1, -1},  // (79 - 80) / 2: one column to the left, not none
      {-2, -1},
      {-3, -2},
      {-4, -2},
      {-79, -40},
      {-1000001, -500001},
      {INT_MAX, INT_MAX / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(FloorHalf(c.Value), c.Half);
  }
}

}  // namespace
}  // namespace torvanix::test
