// The expression printer: operand order, parentheses, missing operands and long lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dump/dump.h"
#include "objfile/record.h"
#include "tools/mkobj.h"

namespace {

// Builds expression bytes from a textual description, prints them into a temporary file and
// compares the text read back. The first three bytes that mkobj produces are dropped and the rest
// goes straight to print_expression, so dump_input takes no part. The state is reset before the
// output is set, because the reset puts the output back to stdout.
std::string printed(const std::string& desc) {
  std::vector<std::uint8_t> bytes;
  mkobj::Error err;
  EXPECT_TRUE(mkobj::build("COND_EXPR " + desc, bytes, err)) << err.text;
  std::FILE* f = std::tmpfile();
  dump::reset_for_tests();
  dump::set_output(f);
  objfile::Body b(std::span<const std::uint8_t>(bytes).subspan(3), objfile::ByteOrder{});
  dump::print_expression(b);
  dump::set_output(stdout);
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s += char(c);
  std::fclose(f);
  return s;
}

TEST(Expression, TreesAsListed) {
  struct Case {
    const char* items;
    const char* text;
  };
  const Case cases[] = {
      {"op:sym \"x\" op:val u32:2 op:+ op:end", "\t\t0x2 + x\n"},
      // The nearer operand comes first; operator operands are parenthesised, constants not.
      {"op:sym \"a\" op:sym \"b\" op:- op:val u32:0xff op:& op:end", "\t\t0xFF & (b - a)\n"},
      {"op:sym \"a\" op:high op:low op:end", "\t\tlow (high a)\n"},
      {"op:sym \"a\" op:neg op:end", "\t\t- a\n"},
      {"op:val u32:1 op:val u32:2 op:val u32:3 op:+ op:bit op:end", "\t\tbitf(0x3 + 0x2,0x1,idx < 0\n)\n"},
      {"op:psect \"text\" op:relsym \"r\" op:segpsect \"s\" op:defined \"d\" op:% op:ashr op:>= op:sym \"z\"",
       "\t\tDefined(\"d\") % SEG s ashr REL r >= text\n"},
      {"op:+ op:end", "\t\tidx < 0\n + idx < 0\n\n"},
      {"op:key \"k1\" op:end", "\t\t\tKey: k1\n\t\t\n"},
      {"op:sym \"a\" op:key \"k\" op:200 op:abs op:end", "\t\t\tKey: k\n\t\tabs ????\n"},
      {"op:sym \"a\"", "\t\ta\n"},  // the body ends before the terminator
      {"op:end", "\t\t\n"},
  };
  for (const auto& c : cases) {
    // Names the failing case, since every case is checked by the same line.
    SCOPED_TRACE(c.items);
    EXPECT_EQ(printed(c.items), c.text);
  }
}

TEST(Expression, MoreItemsThanTheListHoldsShowTheTopOfTheTree) {
  // 300 operands and 299 '+': the list keeps the last 256 items.
  std::string d;
  for (int i = 0; i < 150; ++i) d += "op:val u32:1 ";
  // 150 ones and 150 pairs of 2 and + make 450 items; the last 256 are 128 pairs, so the chain
  // runs out of operands below the 128th +.
  for (int i = 0; i < 150; ++i) d += "op:val u32:2 op:+ ";
  d += "op:end";
  std::string s = printed(d);
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(s.rfind("\t\t0x2 + (0x2 + (0x2 + ", 0), 0u);
  EXPECT_NE(s.find("idx < 0"), std::string::npos);
}

}  // namespace
