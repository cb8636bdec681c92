// Text and number helpers shared by every module.
#include "door/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace torvanix {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The scale of an exponent at i ("e+15", "E-5"), as numbers are written
// when they are too large or small for seven digits; 1 when none stands.
double ExponentAt(std::string_view text, size_t i) {
  if (i >= text.size() || (text[i] != 'e' && text[i] != 'E')) return 1;
  ++i;
  int sign = 1;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) sign = text[i++] == '-' ? -1 : 1;
  if (i >= text.size() || !IsDigit(text[i])) return 1;
  int exponent = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i)
    exponent = std::min(exponent * 10 + (text[i] - '0'), 999);
  return std::pow(10.0, sign * exponent);
}

}  // namespace

long DigitsValue(std::string_view text) {
  if (text.empty() || text.size() > 9) return -1;
  long value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool HasNumber(std::string_view text) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  if (text[i] == '-' || text[i] == '+') ++i;
  if (i < text.size() && text[i] == '.') ++i;
  return i < text.size() && IsDigit(text[i]);
}

double TextValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  double sign = 1;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) sign = text[i++] == '-' ? -1 : 1;
  double value = 0;
  const size_t start = i;
  for (; i < text.size() && IsDigit(text[i]); ++i) value = value * 10 + (text[i] - '0');
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    for (++i; i < text.size() && IsDigit(text[i]); ++i, scale /= 10) {
      value += (text[i] - '0') * scale;
    }
  }
  const bool digits = i > start + (i > start && text[start] == '.' ? 1 : 0);
  // A zero or an overflowed mantissa stays as it is: scaled, it could be
  // zero times infinity, which is no number at all.
  if (digits && value != 0 && std::isfinite(value)) value *= ExponentAt(text, i);
  return sign * value;
}

std::string NumberDigits(double value) {
  if (value == 0) value = 0;  // a negative zero is written as 0
  char text[32];
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  std::snprintf(text, sizeof text, "%.7g", value);
  std::string digits = text;
  // Fractions below one are written without the zero: .5, -.25.
  if (digits.rfind("0.", 0) == 0) digits.erase(0, 1);
  if (digits.rfind("-0.", 0) == 0) digits.erase(1, 1);
  return digits;
}

std::string NumberText(double value) {
  const std::string digits = NumberDigits(value);
  return digits[0] == '-' ? digits : " " + digits;
}

std::string TrimLeft(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string TrimRight(std::string_view text) {
  const size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::string Trim(std::string_view text) {
  return TrimRight(TrimLeft(text));
}

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

std::string LowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

int FloorHalf(int value) {
  return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

}  // namespace torvanix
