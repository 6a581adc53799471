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

}  // namespace
