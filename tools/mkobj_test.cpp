// The text description of mkobj: items, orders, headers and the malformed forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/mkobj.h"

namespace {

// Each int is cut to its low eight bits, so lists can mix numbers and character literals.
std::vector<std::uint8_t> B(std::initializer_list<int> v) {
  std::vector<std::uint8_t> r;
  for (int x : v) r.push_back(static_cast<std::uint8_t>(x));
  return r;
}

TEST(Mkobj, DescriptionsGiveTheirBytes) {
  struct Case {
    const char* text;
    std::vector<std::uint8_t> bytes;
  };
  // Headers hold the length low byte first, even after order big, then the type: len=600 is 0x258,
  // so 0x58, 2, with the body still four bytes. Order bytes give each position's significance: 1 0
  // 3 2 stores 0x11223344 as 33 44 11 22.
  const Case cases[] = {
      {"END", B({0, 0, 6})},
      {"TEXT u32:0x100 \"t\" hex:AB01", B({8, 0, 1, 0, 1, 0, 0, 't', 0, 0xAB, 0x01})},
      {"order big; SYM u32:-2 u16:0x10 \"\" nonul:\"a\\x41\"",
       B({9, 0, 4, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0x10, 0, 'a', 'A'})},
      {"IDENT order:big \"m\"\nPSECT u16:0x0890 \"p\"  # comment",
       B({8, 0, 7, 3, 2, 1, 0, 1, 0, 'm', 0, 4, 0, 2, 0x08, 0x90, 'p', 0})},
      {"order 1 0 3 2 0 1\nSTART u32:0x11223344 \\\n  \"\"", B({5, 0, 5, 0x33, 0x44, 0x11, 0x22, 0})},
      {"COND_EXPR op:sym \"x\" op:val u32:2 op:+ op:end", B({10, 0, 19, 32, 'x', 0, 3, 2, 0, 0, 0, 4, 0})},
      {"TEXT len=600 u32:0", B({0x58, 2, 1, 0, 0, 0, 0})},
      {"raw hex:0500; 0 ; 24 fill:2:0xEE", B({5, 0, 0, 0, 0, 2, 0, 24, 0xEE, 0xEE})},
      {"repeat 2 Unknown u8:1", B({1, 0, 21, 1, 1, 0, 21, 1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::uint8_t> out;
    mkobj::Error err;
    // A failed build ends the whole test, since out would hold nothing to compare.
    ASSERT_TRUE(mkobj::build(c.text, out, err)) << err.line << ": " << err.text;
    EXPECT_EQ(out, c.bytes);
  }
}

TEST(Mkobj, MistakesNameTheirLine) {
  struct Case {
    const char* text;
    unsigned line;
  };
  const Case cases[] = {{"END\nBOGUS", 2},          {"TEXT 5", 1},           {"TEXT u8:256", 1},
                        {"END\n\nSYM \"abc", 3},    {"TEXT hex:ABC", 1},     {"raw len=3", 1},
                        {"order 1 2", 1},           {"TEXT op:nothing", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::uint8_t> out;
    mkobj::Error err;
    EXPECT_FALSE(mkobj::build(c.text, out, err));
    EXPECT_EQ(err.line, c.line);
    EXPECT_FALSE(err.text.empty());
  }
}

}  // namespace
