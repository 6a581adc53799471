// Unit checks of the preprocessor's building blocks that the command-line cases do not
// reach directly: character classes and text_char string operations.
#include <gtest/gtest.h>

#include "defrin/reader.h"
#include "defrin/text16.h"

using namespace defrin;

TEST(Defrin, CharacterClasses) {
  struct Case {
    text_char c;
    int cls;
  };
  const Case cases[] = {{'0', CL_DIGIT}, {'_', CL_LETTER}, {'$', CL_LETTER}, {0x1D, CL_LETTER},
                        {'#', CL_NONE},  {',', CL_NONE},   {'@', CL_NONE},   {0x1F, CL_SPACE},
                        {'\t', CL_SPACE}, {'\n', CL_NONE}, {0xE9, CL_NONE},  {'|', CL_BAR},
                        {'"', CL_QUOTE}, {0, CL_END},      {MARK_NOEXPAND, CL_LETTER},
                        {MARK_PASTE, CL_SPACE}, {MARK_SEPARATOR, CL_NONE}, {MARK_PARAM + 3, CL_NONE}};
  for (const Case& k : cases) EXPECT_EQ(char_class(k.c), k.cls) << int(k.c);
}

TEST(Defrin, TextCompareIsUnsignedUnitByUnit) {
  const text_char a[] = {'a', 0x7F1D, 0}, b[] = {'a', 'b', 0}, c[] = {'a', 0};
  EXPECT_EQ(tc_cmp(a, b), 1);
  EXPECT_EQ(tc_cmp(b, a), -1);
  EXPECT_EQ(tc_cmp(c, b), -1);
  EXPECT_EQ(tc_cmp(b, b), 0);
  const text_char n[] = {'1', '2', 'x', 0}, none[] = {'x', 0};
  EXPECT_EQ(tc_atoi(n), 12);
  EXPECT_EQ(tc_atoi(none), 0);
}
