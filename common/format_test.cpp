#include "common/format.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct Case {
  const char* fmt;
  std::string expected;
};

TEST(Format, ConversionsTakeTheTypedArguments) {
  FmtArg a[] = {fmt_arg(-5), fmt_arg(255u), fmt_arg("name"), fmt_arg('Z'), fmt_arg(std::int32_t(-1))};
  const Case cases[] = {
      {"%d|%u|%s|%c|%u", "-5|255|name|Z|4294967295"},
      {"%4d|%-4u|%6s|%-6s|", "  -5|255 |  name|Z     |"},  // a character shown by %s
      {"%x %X %o", "fffffffb FF name"},  // a text shown by %o stays a text
      {"100%% %ld", "100% -5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(format_typed(c.fmt, a), c.expected);
  }
}

TEST(Format, HostileFormatsNeverReadMissingArgumentsOrWrite) {
  FmtArg one[] = {fmt_arg(7)};
  const Case cases[] = {
      {"%s %s %s", "7  "},                   // an integer shown by %s; the missing ones print nothing
      {"%n%d", ""},                          // %n consumes its argument and writes nothing
      {"%d %d %d %d", "7   "},
      {"%99999999999999d", std::string(4095, ' ') + "7"},  // width is capped
      {"%*d", ""},                           // the width took the only argument
      {"%q %", "%q "},                       // not a conversion: copied; a lone % at the end ends it
      {"%lld %hhd %hd", "7  "},
      {"%f", "7.000000"},
      {"%p", "0x7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(format_typed(c.fmt, one), c.expected);
  }
  FmtArg text[] = {fmt_arg("abc")};
  EXPECT_EQ(format_typed("%d/%x/%c", text), "abc//");
  EXPECT_EQ(format_typed("%s", std::span<const FmtArg>()), "");
  FmtArg two[] = {fmt_arg("name"), fmt_arg("name")};
  EXPECT_EQ(format_typed("%8.3s|%.2s", two), "     nam|na");
}

TEST(Format, LengthModifiersNarrowLikeTheCLibrary) {
  FmtArg a[] = {fmt_arg(0x1FFFF), fmt_arg(0x1FF), fmt_arg(std::uint64_t(1) << 40)};
  EXPECT_EQ(format_typed("%hu %hhu %llu", a), "65535 255 1099511627776");
  EXPECT_EQ(format_typed("%hd", std::span<const FmtArg>(a + 1, 1)), "511");
}

TEST(Format, LimitCutsTheOutput) {
  std::string out = "ab";
  FmtArg a[] = {fmt_arg("0123456789")};
  format_typed(out, "%s%s", a, 6);
  EXPECT_EQ(out, "ab0123");
}

}  // namespace
