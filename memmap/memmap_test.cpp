/*
 * Checks the region file parser, the XML escaping, the SVG drawing and the warning about data
 * outside all regions. The parser tests run on literal text and read what went to stderr, matching
 * mostly on message numbers. The drawing tests build a small map, pass it to draw() and compare
 * both the counters in the returned Picture and fragments of its SVG text. Expected figures follow
 * from the layout constants in svgmap.h, so changing a constant can move a range or gap across a
 * threshold and change the counts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/alert.h"
#include "common/alert_testing.h"
#include "memmap/mapfile.h"
#include "memmap/svgmap.h"
#include "test_exit.h"

using namespace memmap;

namespace {

// Alert state is global, so each test starts by resetting it. The message catalogue is loaded only
// when VOLC_DAT is set.
class Memmap : public ::testing::Test {
 protected:
  void SetUp() override {
    alert_reset_for_tests();
    if (const char* dat = std::getenv("VOLC_DAT")) alert_catalogue((std::string(dat) + "/en_msgs.txt").c_str());
    alert_set_limit(-1);
  }
};

std::size_t count(const std::string& s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t i = s.find(what); i != std::string::npos; i = s.find(what, i + 1)) ++n;
  return n;
}

// Range owners in the tests index this list: 0 is boot.hex, 1 is app.hex. draw() skips a range
// whose owner index is 2 or more.
Map two_owners() {
  Map m;
  m.owners = {{"boot.hex", Kind::input}, {"app.hex", Kind::input}};
  m.output = "out.hex";
  return m;
}

TEST_F(Memmap, RegionLines) {
  struct Case {
    std::string_view text;
    std::size_t regions;
    std::string_view message;  // "" when none
  };
  // The limits are tested from both sides: FFFFFFFF with size 1 ends exactly at 2^32 and is
  // accepted, size 2 goes one byte past it and is refused. The 17-digit size does not fit in 64
  // bits. The last row shows that a bad line does not stop the lines after it.
  const Case kCases[] = {
      {"flash 0 40000\neeprom 810000 1000\n", 2, ""},
      {"# comment only\n\n   \t\nram 0x800000 0X100 # trailing comment\r\n", 1, ""},
      {"flash 0 FFFFFFFF\ntop FFFFFFFF 1\n", 2, ""},
      {"all 0 100000000\n", 1, ""},
      {"flash 0\n", 0, "(1300)"},
      {"flash 0 40000 extra\n", 0, "(1300)"},
      {"flash zero 40000\n", 0, "(1300)"},
      {"flash 0 0x\n", 0, "(1300)"},
      {"flash 0 11112222333344445\n", 0, "(1300)"},
      {"flash 0 0\n", 0, "(1301)"},
      {"flash 100000000 10\n", 0, "(1301)"},
      {"flash FFFFFFFF 2\n", 0, "(1301)"},
      {"bad\nflash 0 10\n", 1, "regions.txt:1:"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ::testing::internal::CaptureStderr();
    const auto r = parse_regions(c.text, "regions.txt");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.size(), c.regions);
    // An empty message needs its own branch, since find("") succeeds on any output and would hide
    // an unexpected alert.
    if (c.message.empty())
      EXPECT_EQ(err, "");
    else
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  const auto r = parse_regions("eeprom 810000 1000", "x");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].name, "eeprom");
  EXPECT_EQ(r[0].start, 0x810000u);
  EXPECT_EQ(r[0].size, 0x1000u);
}

TEST_F(Memmap, FullRegionTableIsReportedOnce) {
  std::string text;
  // The decimal digits of i are read back as hexadecimal, so r10 starts at 10000h; the starts stay
  // distinct and the 10h-byte regions do not overlap.
  for (unsigned i = 0; i < kMaxRegions + 5; ++i) text += "r" + std::to_string(i) + " " + std::to_string(i) + "000 10\n";
  ::testing::internal::CaptureStderr();
  const auto r = parse_regions(text, "many.txt");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.size(), kMaxRegions);
  EXPECT_EQ(count(err, "(1302)"), 1u) << err;
}

TEST_F(Memmap, XmlText) {
  struct Case {
    std::string_view in, out;
  };
  // A refused sequence costs one U+FFFD per byte, because the scan moves on by a single byte:
  // after ED is refused, A0 and 80 are stray continuation bytes and each is replaced too.
  const Case kCases[] = {
      {"a&b<c>\"'", "a&amp;b&lt;c&gt;&quot;&apos;"},
      {"tab\there\x01", "tab?here?"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},                          // cut short at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const Case& c : kCases) {
    std::string out;
    append_xml_text(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// A 4 KB boot loader at 0 and an application at 1 MB: the stretch between is one break,
// and both are drawn at a readable height.
TEST_F(Memmap, LongGapIsShortenedAndBothEndsStayVisible) {
  Map m = two_owners();
  m.ranges = {{0x100000, 0x8000, 1}, {0, 0x1000, 0}};
  // At full scale the FF000h gap would take about 695 of the 720 pixels, far over kBreakHeight, so
  // it is cut. The 9000h bytes left then share the column, 80 pixels for the loader and 640 for
  // the application.
  const Picture p = draw(m);
  EXPECT_EQ(p.breaks, 1u);
  EXPECT_EQ(p.merged, 0u);
  EXPECT_EQ(p.used, 0x9000u);
  EXPECT_EQ(p.unused, 0x100000u - 0x1000u);
  EXPECT_EQ(count(p.svg, "class=\"break\""), 1u);
  EXPECT_EQ(count(p.svg, "class=\"range\""), 2u);
  EXPECT_NE(p.svg.find(">1020 KB unused (FF000h bytes)<"), std::string::npos);
  // Thin ranges beside a long one: nothing is merged as long as it stays above the limit.
  m.ranges.push_back({0x200000, 0x200, 0});
  // The 200h bytes stand alone between a break and the end, so their stretch is raised from about
  // 10 pixels to kMinStretch, well over kMinVisible.
  const Picture q = draw(m);
  EXPECT_EQ(q.breaks, 2u);
  EXPECT_EQ(q.merged, 0u);
}

TEST_F(Memmap, ShortGapsStayToScale) {
  Map m = two_owners();
  // The 100h gap takes 256 * 720 / 8464, about 22 pixels, which is under kBreakHeight. The second
  // and third ranges touch at 2100h and leave no gap.
  m.ranges = {{0, 0x1000, 0}, {0x1100, 0x1000, 1}, {0x2100, 0x10, 0}};
  const Picture p = draw(m);
  EXPECT_EQ(p.breaks, 0u);
  EXPECT_EQ(count(p.svg, "class=\"break\""), 0u);
  EXPECT_EQ(p.unused, 0x100u);
}

TEST_F(Memmap, SameMapSameBytes) {
  Map m = two_owners();
  m.ranges = {{0, 0x1000, 0}, {0x1FFF0, 0x20, 1}, {0x80000, 0x10, 0}};
  m.regions = {{"flash", 0, 0x40000}};
  m.checksums = {"Checksum 0 : (0h to FFFh) = 1234"};
  const Picture a = draw(m);
  // draw() sorts by start and then owner, so the order in which ranges are given must not reach
  // the output.
  std::reverse(m.ranges.begin(), m.ranges.end());
  const Picture b = draw(m);
  EXPECT_EQ(a.svg, b.svg);
  EXPECT_EQ(a.svg.rfind("<?xml", 0), 0u);
  EXPECT_EQ(a.svg.find("<script"), std::string::npos);
  EXPECT_EQ(a.svg.find("href"), std::string::npos);
}

// 1,000 ranges in 4 MB: too small to draw one by one, so each owner gets one shape.
TEST_F(Memmap, TinyRangesMergeIntoOneShapePerOwner) {
  Map m = two_owners();
  // At 4 MB to 720 pixels, 16 bytes are about 0.003 pixels high and get merged, while the 64 KB
  // range added below gets about 11 and is drawn. The gaps are too low to be cut, which would
  // enlarge the scale.
  for (std::uint32_t i = 0; i < 1000; ++i) m.ranges.push_back({i * 4096, 16, i % 2});
  m.ranges.push_back({0x3F0000, 0x10000, 0});
  const Picture p = draw(m);
  EXPECT_EQ(p.merged, 1000u);
  EXPECT_EQ(count(p.svg, "class=\"merged\""), 2u);
  EXPECT_EQ(count(p.svg, "class=\"range\""), 1u);
  // This is the legend of app.hex, which holds the 500 odd-numbered ranges of 16 bytes; boot.hex
  // also has the large one.
  EXPECT_NE(p.svg.find("8000 bytes in 500 ranges, 500 too small to draw"), std::string::npos);
  EXPECT_LT(p.svg.size(), 1u << 20);
}

TEST_F(Memmap, DataOutsideEveryRegion) {
  Map m = two_owners();
  m.ranges = {{0x100, 0x200, 0}, {0x3000, 0x100, 1}, {0x9000, 0x10, 1}};
  // Regions a and b overlap at 1F0h to 1FFh. Those bytes count in the fill of both, but the two
  // are joined into 0h to 20Fh before looking for data outside.
  m.regions = {{"a", 0x0, 0x200}, {"b", 0x1F0, 0x20}, {"c", 0x3080, 0x1000}};
  const Picture p = draw(m);
  // 210h..2FFh, 3000h..307Fh and all of 9000h..900Fh.
  EXPECT_EQ(p.outside.bytes, 0xF0u + 0x80u + 0x10u);
  EXPECT_EQ(p.outside.first, 0x210u);
  EXPECT_EQ(p.outside.ranges, 3u);
  EXPECT_NE(p.svg.find("region a 0h to 1FFh: 256 of 512 bytes used (50%)"), std::string::npos);
  EXPECT_NE(p.svg.find("region c 3080h to 407Fh: 128 of 4096 bytes used (3.1%)"), std::string::npos);
  // Rounding alone never shows a region empty or full.
  m.regions = {{"big", 0, 0x1000000}};
  EXPECT_NE(draw(m).svg.find("region big 0h to FFFFFFh: 784 of 16777216 bytes used (&lt;0.1%)"), std::string::npos);
  m.ranges = {{0, 0x1000, 0}};
  m.regions = {{"nearly", 0, 0x1001}};
  EXPECT_NE(draw(m).svg.find("region nearly 0h to 1000h: 4096 of 4097 bytes used (&gt;99.9%)"), std::string::npos);
  ::testing::internal::CaptureStderr();
  // p was drawn before the map was changed, so the warning carries the first figures: F0h + 80h +
  // 10h is 384 bytes.
  warn_outside(p, "map.svg");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("(1303)"), std::string::npos) << err;
  EXPECT_NE(err.find("384 bytes"), std::string::npos) << err;
  EXPECT_NE(err.find("210h"), std::string::npos) << err;
}

TEST_F(Memmap, EmptyMapAndTopOfAddressSpace) {
  Map m = two_owners();
  const Picture e = draw(m);
  EXPECT_EQ(e.used, 0u);
  EXPECT_NE(e.svg.find("</svg>"), std::string::npos);
  m.ranges = {{0xFFFFFFF0u, 0x100, 0}, {0, 1, 1}};  // the first is cut at 2^32
  const Picture p = draw(m);
  // 10h bytes remain of the first range, plus the single byte at 0.
  EXPECT_EQ(p.used, 0x11u);
  EXPECT_NE(p.svg.find(">FFFFFFFFh<"), std::string::npos);
}

// Ranges that overlap (which callers should not give) are cut, never counted twice.
TEST_F(Memmap, OverlappingRangesAreCut) {
  Map m = two_owners();
  // The range at 10h lies wholly inside the first and is dropped; the one at 80h keeps only 100h
  // to 17Fh, hence 128 bytes in 1 range for app.hex.
  m.ranges = {{0, 0x100, 0}, {0x80, 0x100, 1}, {0x10, 0x10, 1}};
  const Picture p = draw(m);
  EXPECT_EQ(p.used, 0x180u);
  EXPECT_EQ(p.unused, 0u);
  EXPECT_NE(p.svg.find(">app.hex [input]: 128 bytes in 1 range<"), std::string::npos);
}

}  // namespace
