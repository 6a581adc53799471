/*
 * Checks the HEX record writers in two ways: the fast digit paths against the byte-at-a-time
 * reference, and finished records against literal lines. The sum is passed by reference and grows
 * from call to call, so a record can be put together from a head, several runs of data and, last,
 * the check byte derived from the total. Buffers filled with '#' show where writing stopped. The
 * tests share no state.
 */
#include "common/hexline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The fast path against the byte-at-a-time one: every length of a record's data and every
// alignment of its start, over bytes that take every value and both nibbles above 9. The
// guard bytes after the digits show that nothing is written past them.
TEST(Hexline, DigitsAndSumMatchTheReferenceForEveryLengthAndOffset) {
  // The furthest read, offset 15 with length 255, ends at index 269, well inside the 335 bytes.
  Bytes data(16 + 255 + 64);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < data.size(); ++i) {
    x = x * 1103515245u + 12345u;
    // The first 256 bytes count down from 255 to 0, so each value occurs. After that the top byte
    // of the generator is used, because its low bits repeat with short periods.
    data[i] = i < 256 ? std::uint8_t(255 - i) : std::uint8_t(x >> 24);
  }
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t n = 0; n <= 255; ++n) {
      // The eight spare characters take part in the comparison of the whole strings, so a fast
      // path that runs over its end makes them differ.
      std::string fast(2 * n + 8, '#'), slow(2 * n + 8, '#');
      // Starting at 7 instead of 0 shows that the functions add to the caller's sum and do not
      // overwrite it.
      unsigned fast_sum = 7, slow_sum = 7;
      char* fend = hexline::put_bytes(fast.data(), data.data() + offset, n, fast_sum);
      char* send = hexline::put_bytes_reference(slow.data(), data.data() + offset, n, slow_sum);
      ASSERT_EQ(fend - fast.data(), std::ptrdiff_t(2 * n));
      ASSERT_EQ(send - slow.data(), std::ptrdiff_t(2 * n));
      ASSERT_EQ(fast, slow) << "offset " << offset << " length " << n;
      ASSERT_EQ(fast_sum, slow_sum) << "offset " << offset << " length " << n;
    }
  }
  // A run far longer than one record keeps its sum exact (no lane overflows).
  Bytes ff(70000, 0xFF);
  std::string out(2 * ff.size(), '#');
  unsigned sum = 0;
  hexline::put_bytes(out.data(), ff.data(), ff.size(), sum);
  // The total, 17850000, is far beyond 16 bits. In the eight-byte path a lane grows by 510 a step
  // here and would pass 65535 at step 129 if it were not folded into the sum every 64 steps.
  EXPECT_EQ(sum, 70000u * 255u);
  EXPECT_EQ(out.find_first_not_of('F'), std::string::npos);
}

// A null end pointer is how the writers refuse a record; turning it into a word lets refusals
// stand in the same table as the lines.
std::string text(char* start, char* end) { return end ? std::string(start, end) : "(refused)"; }

TEST(Hexline, RecordsAreTheLinesOfThePublishedFormats) {
  const Bytes d16 = {0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01, 0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01};
  const Bytes s16 = {0x0A, 0x0A, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes hdr = {'H', 'D', 'R'};
  const Bytes two = {1, 2};
  const Bytes ff = {0xFF};
  const Bytes big(256, 0);
  // Shared by all the cases: each line is copied into its own string before the next initializer
  // writes over the buffer.
  char b[hexline::kIntelMax + hexline::kSrecMax];
  struct Case { std::string got, want; };
  // The check bytes can be followed by hand. For the end record at 0x1234 the sum is 00+12+34+01 =
  // 47, and 100-47 gives B9. For S5 with address 3 it is 03+00+03 = 06, whose complement is F9.
  // The refusals sit one past the limits: 256 bytes for Intel, 253 for S1 (255-2-1 = 252 fit) and
  // 251 for S3 (255-4-1 = 250 fit).
  const Case cases[] = {
      {text(b, hexline::intel_data(b, 0x0100, d16.data(), d16.size())), ":10010000214601360121470136007EFE09D2190140"},
      {text(b, hexline::intel_data(b, 0xFFFF, nullptr, 0)), ":00FFFF0002"},
      {text(b, hexline::intel_end(b)), ":00000001FF"},
      {text(b, hexline::intel_end(b, 0x1234)), ":00123401B9"},
      {text(b, hexline::intel_extended_segment(b, 0x1000)), ":020000021000EC"},
      {text(b, hexline::intel_start_segment(b, 0x0000, 0x3800)), ":0400000300003800C1"},
      {text(b, hexline::intel_extended_linear(b, 0x0001)), ":020000040001F9"},
      {text(b, hexline::intel_start_linear(b, 0x000000CD)), ":04000005000000CD2A"},
      {text(b, hexline::intel_data(b, 0, big.data(), 255)).substr(0, 9), ":FF000000"},
      {text(b, hexline::intel_data(b, 0, big.data(), 256)), "(refused)"},
      {text(b, hexline::srec(b, '0', 0, hdr.data(), hdr.size())), "S00600004844521B"},
      {text(b, hexline::srec(b, '1', 0x7AF0, s16.data(), s16.size())), "S1137AF00A0A0D0000000000000000000000000061"},
      {text(b, hexline::srec(b, '2', 0xABCDEF, ff.data(), ff.size())), "S205ABCDEFFF94"},
      {text(b, hexline::srec(b, '3', 0x12345678, two.data(), two.size())), "S307123456780102E1"},
      {text(b, hexline::srec(b, '5', 3, nullptr, 0)), "S5030003F9"},
      {text(b, hexline::srec(b, '6', 70000, nullptr, 0)), "S60401117079"},
      {text(b, hexline::srec(b, '7', 0x80000000, nullptr, 0)), "S705800000007A"},
      {text(b, hexline::srec(b, '8', 0x10000, nullptr, 0)), "S804010000FA"},
      {text(b, hexline::srec(b, '9', 0, nullptr, 0)), "S9030000FC"},
      {text(b, hexline::srec(b, '1', 0, big.data(), 252)).substr(0, 4), "S1FF"},
      {text(b, hexline::srec(b, '1', 0, big.data(), 253)), "(refused)"},
      {text(b, hexline::srec(b, '3', 0, big.data(), 251)), "(refused)"},
      {text(b, hexline::srec(b, '4', 0, nullptr, 0)), "(refused)"},
      {text(b, hexline::srec(b, 'X', 0, nullptr, 0)), "(refused)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// A record put together from pieces, as a writer does that meets its data in runs.
TEST(Hexline, ARecordFromPiecesIsTheWholeRecord) {
  const Bytes d = {0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01, 0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01};
  char b[hexline::kIntelMax];
  unsigned sum = 0;
  // The head takes the full count of 16 although the data follows in two runs, because the count
  // is written, and added to the sum, before any data.
  char* p = hexline::intel_head(b, 16, 0x0100, 0, sum);
  p = hexline::put_bytes(p, d.data(), 5, sum);
  // Eleven bytes take one eight-byte step and then three single ones, and the five before them
  // went singly, so neither run reaches the sixteen-byte path.
  p = hexline::put_bytes(p, d.data() + 5, 11, sum);
  p = hexline::put_byte(p, hexline::intel_check(sum));
  EXPECT_EQ(std::string(b, p), ":10010000214601360121470136007EFE09D2190140");
}

// The sixteen-byte data record has a path of its own: against the record built from the
// byte-at-a-time pieces, over addresses whose digits take letters and bytes of every value.
TEST(Hexline, TheSixteenByteRecordIsTheRecordFromPieces) {
  Bytes data(256 + 16);
  // Since 7 is odd, i * 7 + 3 runs through all 256 byte values before it repeats.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7 + 3);
  for (const std::uint16_t address : {0x0000, 0x00FF, 0x0100, 0x9ABC, 0xDEF0, 0xFFF0, 0xFFFF}) {
    // The last offset is 255, so the sixteen bytes read there end at index 270 of 272. Steps of 5
    // also reach every alignment within sixteen.
    for (std::size_t offset = 0; offset < 256; offset += 5) {
      char fast[hexline::kIntelMax + 8], slow[hexline::kIntelMax];
      std::fill(std::begin(fast), std::end(fast), '#');
      unsigned sum = 0;
      char* p = hexline::intel_head(slow, 16, address, 0, sum);
      p = hexline::put_bytes_reference(p, data.data() + offset, 16, sum);
      p = hexline::put_byte(p, hexline::intel_check(sum));
      char* q = hexline::intel_data(fast, address, data.data() + offset, 16);
      ASSERT_EQ(std::string(fast, q), std::string(slow, p)) << address << " " << offset;
      // The character just after the record must still be the filler; a sixteen-byte record is 43
      // characters long.
      ASSERT_EQ(*q, '#');
    }
  }
}

}  // namespace
