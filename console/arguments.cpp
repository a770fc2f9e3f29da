#include "console/arguments.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <string_view>

namespace kvx {

namespace {

constexpr auto kTable = ConsoleMessages();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the run of digits at `pos`.
std::size_t CountDigits(std::string_view text, std::size_t pos) {
  std::size_t n = 0;
  while (pos + n < text.size() && IsDigit(text[pos + n])) ++n;
  return n;
}

// True when `text` is [sign] digits [. [digits]] [exponent], or
// [sign] . digits [exponent], with exponent = (e|E) [sign] digits. This
// leaves out what std::from_chars would also take (inf, nan, hex digits).
bool IsDecimalNumber(std::string_view text) {
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  const std::size_t whole = CountDigits(text, pos);
  pos += whole;
  std::size_t fraction = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    fraction = CountDigits(text, pos);
    pos += fraction;
  }
  if (whole == 0 && fraction == 0) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    const std::size_t exponent = CountDigits(text, pos);
    if (exponent == 0) return false;
    pos += exponent;
  }
  return pos == text.size();
}

// For a decimal number too large or too small for a double: true when it is
// too large (its first significant digit sits left of the decimal point once
// the exponent is applied).
bool ExceedsDouble(std::string_view text) {
  std::size_t pos = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  long long magnitude = 0;  // power of ten of the first significant digit, plus one
  bool significant = false;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
    if (text[pos] != '0') significant = true;
    if (significant) ++magnitude;
  }
  if (pos < text.size() && text[pos] == '.') {
    for (++pos; pos < text.size() && IsDigit(text[pos]) && !significant; ++pos) {
      if (text[pos] != '0')
        significant = true;
      else
        --magnitude;
    }
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
  }
  if (!significant) return false;
  long long exponent = 0;
  if (pos < text.size()) {  // the exponent; its syntax was checked
    ++pos;
    const bool negative = text[pos] == '-';
    if (text[pos] == '+' || text[pos] == '-') ++pos;
    for (; pos < text.size(); ++pos) {
      if (exponent < 1000000) exponent = exponent * 10 + (text[pos] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

// from_chars takes a minus sign but no plus sign.
std::string_view WithoutPlus(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  return text;
}

}  // namespace

double ParseFloatArgument(const std::string& text) {
  if (IsDecimalNumber(text)) {
    const std::string_view digits = WithoutPlus(text);
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size()) return value;
    if (error == std::errc::result_out_of_range) {
      // Still a number, only not one a double holds: infinity or zero.
      const double sign = digits[0] == '-' ? -1.0 : 1.0;
      return ExceedsDouble(digits) ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
    }
  }
  Raise<ECONVERTERROR>(kTable, "sconsoleinvalidfloat", {text});
}

int32_t ParseIntegerArgument(const std::string& text) {
  std::string_view digits = WithoutPlus(text);
  // A second sign after a plus ("+-5") is not a number.
  if (digits.size() < text.size() && !digits.empty() && digits[0] == '-') digits = {};
  int32_t value = 0;
  if (!digits.empty()) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size()) return value;
  }
  Raise<ECONVERTERROR>(kTable, "sconsoleinvalidinteger", {text});
}

}  // namespace kvx
