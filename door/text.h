// Texts and numbers the door's way: the value of a text is the number at its
// start; a number written as text has a leading blank unless negative.
#pragma once

#include <string>
#include <string_view>

namespace torvanix {

double TextValue(std::string_view text);
// TextValue finds a number at the start of text (after blanks and a sign);
// false when it reads 0 for want of one.
bool HasNumber(std::string_view text);
// A whole number of digits alone (at most nine), or -1.
long DigitsValue(std::string_view text);
// " 25", "-1", " 2.5": whole values without a decimal point.
std::string NumberText(double value);
// The same without the leading blank.
std::string NumberDigits(double value);
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
// Floor division, also of negative numbers: (79 - 80) / 2 gives -1.
int FloorHalf(int value);

}  // namespace torvanix
