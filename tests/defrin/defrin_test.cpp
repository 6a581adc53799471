// Unit checks of the preprocessor's building blocks that the command-line cases do not
// reach directly: character classes, text_char string operations, and the spacing rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "defrin/reader.h"
#include "defrin/spacing.h"
#include "defrin/text16.h"

using namespace defrin;

TEST(Defrin, CharacterClasses) {
  struct Case {
    text_char c;
    int cls;
  };
  // The less obvious classes: '$' and 0x1D count as letters, 0x1F and the tab are space but the
  // newline is not, and 0xE9 has no class although it is a letter in Latin-1.
  const Case cases[] = {{'0', CL_DIGIT}, {'_', CL_LETTER}, {'$', CL_LETTER}, {0x1D, CL_LETTER},
                        {'#', CL_NONE},  {',', CL_NONE},   {'@', CL_NONE},   {0x1F, CL_SPACE},
                        {'\t', CL_SPACE}, {'\n', CL_NONE}, {0xE9, CL_NONE},  {'|', CL_BAR},
                        {'"', CL_QUOTE}, {0, CL_END},      {MARK_NOEXPAND, CL_LETTER},
                        {MARK_PASTE, CL_SPACE}, {MARK_SEPARATOR, CL_NONE}, {MARK_PARAM + 3, CL_NONE}};
  for (const Case& k : cases) EXPECT_EQ(char_class(k.c), k.cls) << int(k.c);
}

TEST(Defrin, TextCompareIsUnsignedUnitByUnit) {
  // The second units decide: 0x7F1D in a is above 0x62 in b, so a sorts after b, while a look at
  // the low bytes alone (0x1D against 0x62) would turn the answer round. c ends where b goes on,
  // and its closing 0 makes it the smaller.
  const text_char a[] = {'a', 0x7F1D, 0}, b[] = {'a', 'b', 0}, c[] = {'a', 0};
  EXPECT_EQ(tc_cmp(a, b), 1);
  EXPECT_EQ(tc_cmp(b, a), -1);
  EXPECT_EQ(tc_cmp(c, b), -1);
  EXPECT_EQ(tc_cmp(b, b), 0);
  // The number ends at the first character that is not a digit, so "12x" gives 12, and text with
  // no leading digit gives 0.
  const text_char n[] = {'1', '2', 'x', 0}, none[] = {'x', 0};
  EXPECT_EQ(tc_atoi(n), 12);
  EXPECT_EQ(tc_atoi(none), 0);
}

// Tokens from two texts written side by side get a space only where the compiler would
// read them as one token.
TEST(Defrin, SpacingJoinsOnlyWhatWouldReadAsOne) {
  enum Kind { ident, number, punct, other };
  struct Case {
    Kind kind;
    const char* last;  // the token written last (a punctuator run, character by character)
    char next;
    bool space;
  };
  // For punctuators the answer depends on where the run splits into tokens. "++" is complete, so
  // another '+' begins a new token without a space; in "+++" the third '+' is a token by itself
  // and would pair with a fourth.
  const Case cases[] = {
      {ident, "long", 'd', true},  {ident, "x", '1', true},    {ident, "x", '.', false},
      {ident, "L", '\'', true},    {ident, "L", '"', true},    {ident, "LL", '"', false},
      {ident, "x", '+', false},    {number, "1", 'x', true},   {number, "1", '.', true},
      {number, "1e", '+', true},   {number, "1E", '-', true},  {number, "1", '+', false},
      {number, "0x1", '-', false}, {punct, "-", '-', true},    {punct, "-", '>', true},
      {punct, "->", '>', false},   {punct, "<", '<', true},    {punct, "<<", '=', true},
      {punct, "<<=", '=', false},  {punct, "+++", '+', true},  {punct, "++", '+', false},
      {punct, "/", '*', true},     {punct, "/", '/', true},    {punct, ".", '5', true},
      {punct, ".", '.', true},     {punct, "..", '.', true},   {punct, "...", '.', false},
      {punct, "#", '#', true},     {punct, "(", '(', false},   {punct, "!", '=', true},
      {punct, ")", '=', false},    {other, "'a'", 'b', false}, {other, "\"s\"", '"', false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.last) + " then " + k.next);
    Spacing glue;
    // The copy takes the terminating 0 along, because identifier() gets only a pointer. This is
    // also why the last character of a number is at size() - 2: for "1e" the size is 3 and index 1
    // holds the 'e'.
    std::vector<text_char> name(k.last, k.last + std::strlen(k.last) + 1);
    switch (k.kind) {
      case ident: glue.identifier(name.data()); break;
      case number: glue.number(name[name.size() - 2]); break;
      case punct:
        for (const char* c = k.last; *c; ++c) glue.punctuator(static_cast<unsigned char>(*c));
        break;
      case other: glue.other(); break;
    }
    EXPECT_EQ(glue.needs_space(static_cast<unsigned char>(k.next)), k.space);
    glue.reset();
    EXPECT_FALSE(glue.needs_space(static_cast<unsigned char>(k.next)));
  }
}
