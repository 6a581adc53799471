#include "common/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, CaseIsFoldedForAsciiLettersOnly) {
  struct Case { std::string_view a, b; bool equal; };
  constexpr Case kCases[] = {
      {"--EDF=", "--edf=", true}, {"bin", "BIN", true}, {"", "", true}, {"ab", "abc", false},
      {"@", "`", false},          // the neighbours of the letter ranges are not letters
      {"[", "{", false},          {"\xc4", "\xe4", false},  // nor are bytes above 127
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(text::iequal(c.a, c.b), c.equal);
  }
  EXPECT_TRUE(text::istarts_with("-FILL=FF@0-1", "-fill"));
  EXPECT_FALSE(text::istarts_with("-FI", "-fill"));
  static_assert(text::iequal("Ver", "vER"));
}

// Every byte and the 16-bit codes of the preprocessor's text: only 0-9, A-F and a-f have
// values, and the neighbours of those ranges do not.
TEST(Text, HexDigitsAreTheTwentyTwoAsciiCharacters) {
  const std::string_view digits = "0123456789ABCDEFabcdef";
  int count = 0;
  for (unsigned c = 0; c < 256; ++c) {
    const auto at = digits.find(char(c));
    const int want = at == std::string_view::npos ? -1 : at < 16 ? int(at) : int(at) - 6;
    EXPECT_EQ(text::hex_digit(c), want) << c;
    EXPECT_EQ(text::hex_digit(char(c)), want) << c;
    count += want >= 0;
  }
  EXPECT_EQ(count, 22);
  EXPECT_EQ(text::hex_digit(0x100u + 'A'), -1);
  EXPECT_EQ(text::hex_digit(0xFF10u), -1);
}

}  // namespace
