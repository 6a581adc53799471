// Number readers for option fields.
#include "romweave/scan.h"

#include <limits>

#include "common/text.h"

namespace romweave {
namespace {

// These six characters are the ones isspace accepts in the "C" locale, so the result does not
// change with the program's locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The negative side reaches one further: 2147483648 becomes INT32_MIN exactly with a minus sign,
// but is cut to 2147483647 without one.
std::int32_t saturate(bool negative, std::uint64_t magnitude) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  if (!negative) return magnitude > kMax ? std::numeric_limits<std::int32_t>::max() : std::int32_t(magnitude);
  return magnitude > kMax + 1 ? std::numeric_limits<std::int32_t>::min() : std::int32_t(-std::int64_t(magnitude));
}

// Reads digits of `radix` at pos; the magnitude sticks at a ceiling far above 32 bits.
std::size_t digits(std::string_view s, std::size_t pos, unsigned radix, std::uint64_t& magnitude) {
  std::size_t n = 0;
  magnitude = 0;
  while (pos + n < s.size()) {
    const int v = text::hex_digit(s[pos + n]);
    if (v < 0 || unsigned(v) >= radix) break;
    // Digits past the ceiling are still counted but no longer added. A value below 2^40 times 16
    // plus 15 stays under 2^44, so the sum cannot wrap and saturate still sees it as too large.
    if (magnitude < (std::uint64_t{1} << 40)) magnitude = magnitude * radix + unsigned(v);
    ++n;
  }
  return n;
}

}  // namespace

std::size_t find_either(std::string_view s, char a, char b, std::size_t pos) {
  for (std::size_t i = pos; i < s.size(); ++i)
    if (s[i] == a || s[i] == b) return i;
  return std::string_view::npos;
}

// Here a wins even when b comes earlier: in "x,y=z" with a '=' and b ',' the result is 3, where
// find_either gives 1.
std::size_t find_else(std::string_view s, char a, char b, std::size_t pos) {
  const std::size_t i = s.find(a, pos);
  return i != std::string_view::npos ? i : s.find(b, pos);
}

std::size_t count_hex_digits(std::string_view s, std::size_t pos) {
  std::size_t n = 0;
  while (pos + n < s.size() && text::hex_digit(s[pos + n]) >= 0) ++n;
  return n;
}

std::uint32_t read_hex_digits(std::string_view s, std::size_t pos, std::size_t* end) {
  // Without a digit the result is 0 and *end equals pos, which is how a caller tells that from a
  // real zero.
  std::uint32_t v = 0;
  while (pos < s.size() && text::hex_digit(s[pos]) >= 0) v = v << 4 | unsigned(text::hex_digit(s[pos++]));
  if (end != nullptr) *end = pos;
  return v;
}

bool scan_hex(std::string_view s, std::size_t pos, std::uint64_t& value, std::size_t* end) {
  if (pos >= s.size()) return false;
  while (pos < s.size() && is_space(s[pos])) ++pos;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  std::size_t p = pos;
  // The prefix is skipped only when a hex digit follows it. For "0xg" the number is the single 0,
  // and *end points at the x.
  if (p + 1 < s.size() && s[p] == '0' && (s[p + 1] == 'x' || s[p + 1] == 'X') && p + 2 < s.size() &&
      text::hex_digit(s[p + 2]) >= 0)
    p += 2;
  std::uint64_t v = 0;
  std::size_t n = 0;
  while (p + n < s.size() && text::hex_digit(s[p + n]) >= 0) {
    // Nothing saturates here: beyond 16 digits the leading ones are shifted out.
    v = v << 4 | unsigned(text::hex_digit(s[p + n]));
    ++n;
  }
  if (n == 0) return false;
  value = negative ? std::uint64_t(0) - v : v;
  if (end != nullptr) *end = p + n;
  return true;
}

bool scan_cint(std::string_view s, std::size_t pos, std::int32_t& value) {
  while (pos < s.size() && is_space(s[pos])) ++pos;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  std::uint64_t m = 0;
  if (pos + 2 < s.size() && s[pos] == '0' && (s[pos + 1] == 'x' || s[pos + 1] == 'X') && text::hex_digit(s[pos + 2]) >= 0) {
    digits(s, pos + 2, 16, m);
  } else if (pos < s.size() && s[pos] == '0') {
    // The leading 0 is itself an octal digit, so this branch cannot fail: "017" gives 15, "08"
    // stops at the 8 and gives 0.
    digits(s, pos, 8, m);
  } else if (digits(s, pos, 10, m) == 0) {
    return false;
  }
  value = saturate(negative, m);
  return true;
}

// A leading 0 has no meaning here: "010" gives 10, while scan_cint gives 8.
bool scan_dec(std::string_view s, std::size_t pos, std::int32_t& value) {
  while (pos < s.size() && is_space(s[pos])) ++pos;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  std::uint64_t m = 0;
  if (digits(s, pos, 10, m) == 0) return false;
  value = saturate(negative, m);
  return true;
}

}  // namespace romweave
