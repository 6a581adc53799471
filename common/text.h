// Letter case in option words, key paths and file names, and the values of hex digits:
// ASCII only, so that neither ever depends on the host's locale.
#pragma once
#include <array>
#include <string_view>

namespace text {

// The value of each character as a hex digit, -1 for a character that is not one.
inline constexpr auto kHexDigits = [] {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<signed char>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<signed char>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<signed char>(c - 'a' + 10);
  return t;
}();
// 0 to 15, or -1 for anything that is not a hex digit (any code above 255 included).
constexpr int hex_digit(unsigned c) { return c < 256 ? kHexDigits[c] : -1; }
constexpr int hex_digit(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Equal without regard to the case of ASCII letters.
constexpr bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// `s` begins with `prefix`, without regard to the case of ASCII letters.
constexpr bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequal(s.substr(0, prefix.size()), prefix);
}

}  // namespace text
