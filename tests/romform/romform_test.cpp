// Unit tests of the converter's parts that a CLI case shows poorly: the number reader, the
// option table, the paged image and its swap file, the fill rules, the CRC against a
// bit-by-bit reference, the extended Tektronix checksum and the checksum specifications.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/alert.h"
#include "common/alert_testing.h"
#include "common/osdep.h"
#include "common/outfile.h"
#include "romform/image.h"
#include "romform/load.h"
#include "romform/settings.h"
#include "romform/writers.h"
#include "test_exit.h"

using namespace romform;

namespace {

class Romform : public ::testing::Test {
 protected:
  // Options and loaded data are global, so both go back to their defaults before each test. The
  // catalogue is loaded after the alert reset, which would otherwise drop it.
  void SetUp() override {
    alert_reset_for_tests();
    if (const char* dat = std::getenv("VOLC_DAT")) alert_catalogue((std::string(dat) + "/en_msgs.txt").c_str());
    settings_reset_for_tests();
    loaded_reset_for_tests();
  }
  // The image goes first because its swap file can be one of the temporary files removed next.
  void TearDown() override {
    image::release();
    temp_files_remove_all();
  }
  // Parses an option line; returns what went to standard error.
  std::string parse(std::vector<std::string> words) {
    // The parser gets a normal argument vector: a program name in front and a null pointer at the
    // end that argc does not count. The pointers lead into the strings of words, so words must not
    // change once they are collected.
    words.insert(words.begin(), "romform");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::testing::internal::CaptureStderr();
    parse_command_line(static_cast<int>(words.size()), argv.data());
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(Romform, NumberReader) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t value;
    std::size_t used;
  };
  // A suffix or prefix chooses the base: h or 0x for hexadecimal, q or O for octal, d or nothing
  // for decimal. The whole run of digits must suit the base, so "1F" without a suffix fails
  // instead of giving 1. Other text such as the comma in "8000h,2" ends the number and is left for
  // the caller.
  const Case cases[] = {
      {"100", true, 100, 3},    {"100h", true, 256, 4},   {"0x100", true, 256, 5},  {"17q", true, 15, 3},
      {"17O", true, 15, 3},     {"1F", false, 0, 0},      {"1Fh", true, 31, 3},     {"12d", true, 12, 3},
      {"0x1Fq", false, 0, 0},   {"18q", false, 0, 0},     {"", false, 0, 0},        {"0x", false, 0, 0},
      {"g1", false, 0, 0},      {"8000h,2", true, 0x8000, 5}, {"0xFFFFFFFF", true, 0xFFFFFFFF, 10},
      {"0x100000000", true, 0, 11},  // 32 bits: the top digit falls off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* p = c.text;
    std::uint32_t v = 0;
    EXPECT_EQ(read_number(p, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(static_cast<std::size_t>(p - c.text), c.used);
    } else {
      // A failed read leaves the pointer where it was, so a caller can still try the same text as
      // something else.
      EXPECT_EQ(p, c.text);
    }
  }
}

TEST_F(Romform, OptionValues) {
  EXPECT_EQ(parse({"-B8000h"}), "");
  EXPECT_TRUE(g_set.binary && g_set.base_given);
  EXPECT_EQ(g_set.base_addr, 0x8000u);
  EXPECT_EQ(g_set.output, "l.com");

  settings_reset_for_tests();
  // This operand begins and ends with a digit and does not select binary output, so the default
  // name remains l.hex. With a closing h, as in -B12345h below, it is read as a base address.
  EXPECT_EQ(parse({"-B12345", "in.obj"}), "");
  EXPECT_FALSE(g_set.binary || g_set.binary_mode);
  EXPECT_EQ(g_set.output, "l.hex");
  settings_reset_for_tests();
  parse({"-B0x12345"});  // also begins and ends with a digit
  EXPECT_FALSE(g_set.binary);
  settings_reset_for_tests();
  parse({"-B12345h"});
  EXPECT_EQ(g_set.base_addr, 0x12345u);

  settings_reset_for_tests();
  // Four digits are accepted as a base, and in decimal: 1234, not 0x1234. The second file name
  // becomes the output.
  parse({"-B1234", "a", "b"});
  EXPECT_EQ(g_set.base_addr, 1234u);
  EXPECT_EQ(g_set.output, "b");

  settings_reset_for_tests();
  // -F without a value fills with 0xFF, and pad_given stays false since no end address came with
  // it.
  parse({"-F"});
  EXPECT_EQ(g_set.fill, 0xFFu);
  EXPECT_FALSE(g_set.pad_given);

  settings_reset_for_tests();
  parse({"-F0x3FFF,0x800"});
  EXPECT_EQ(g_set.fill, 0x3FFFu);
  EXPECT_EQ(g_set.pad_end, 0x800u);

  settings_reset_for_tests();
  EXPECT_EQ(parse({"-F5,zz"}), "");  // a malformed end is dropped without a message
  EXPECT_EQ(g_set.fill, 5u);
  EXPECT_FALSE(g_set.pad_given);

  settings_reset_for_tests();
  parse({"-16,4"});
  EXPECT_EQ(g_set.rec_len, 16u);
  EXPECT_EQ(g_set.rec_align, 4u);

  settings_reset_for_tests();
  // A record length of zero is replaced by 16.
  parse({"-0"});
  EXPECT_EQ(g_set.rec_len, 16u);

  settings_reset_for_tests();
  // A bare -8 is a format option of its own; only with an alignment after it, as in -8,2, is the 8
  // a record length.
  parse({"-8"});
  EXPECT_TRUE(g_set.cpm);
  settings_reset_for_tests();
  parse({"-8,2"});
  EXPECT_FALSE(g_set.cpm);
  EXPECT_EQ(g_set.rec_len, 8u);
  EXPECT_EQ(g_set.rec_align, 2u);

  settings_reset_for_tests();
  parse({"-E100h"});
  EXPECT_TRUE(g_set.mz && g_set.load_given);
  EXPECT_EQ(g_set.load_addr, 0x100u);

  settings_reset_for_tests();
  parse({"-TE"});
  EXPECT_TRUE(g_set.tek_ext);
  EXPECT_FALSE(g_set.tek);

  settings_reset_for_tests();
  parse({"-UT"});
  EXPECT_TRUE(g_set.coff && g_set.coff_alt);
  EXPECT_EQ(g_set.coff_machine, 0x198);
  settings_reset_for_tests();
  parse({"-U0x14c"});
  EXPECT_EQ(g_set.coff_machine, 0x14c);
  settings_reset_for_tests();
  // The B form sets crc_loader and leaves coff off, which is why -UB can go with -E in the
  // conflict table while plain -U cannot.
  parse({"-UB"});
  EXPECT_TRUE(g_set.crc_loader);
  EXPECT_FALSE(g_set.coff);

  settings_reset_for_tests();
  parse({"-Lname"});
  EXPECT_TRUE(g_set.long_reloc && g_set.reloc);
  EXPECT_EQ(g_set.reloc_name, "name");

  settings_reset_for_tests();
  parse({"-P", "-R"});
  EXPECT_TRUE(g_set.long_reloc);  // -P with -R implies -L
  EXPECT_EQ(g_set.reloc_name, "__Lbss");

  settings_reset_for_tests();
  parse({"-P", "-S"});
  EXPECT_TRUE(g_set.sym_table);
  EXPECT_FALSE(g_set.sym_file_given);

  settings_reset_for_tests();
  parse({"-N", "-Sx.sym"});
  EXPECT_TRUE(g_set.program && g_set.hdr32 && g_set.sym_file_given);

  settings_reset_for_tests();
  parse({"-x3l"});
  EXPECT_TRUE(g_set.xout && g_set.seg_table && g_set.binary_mode);
  EXPECT_EQ(g_set.x_arg, "3l");
}

TEST_F(Romform, ConflictingOptions) {
  struct Case {
    std::vector<std::string> words;
    bool conflict;
  };
  // The argument can decide a conflict: -Sx clashes with -MA but not with -M. Options that look
  // related may differ too, as -Sx is refused with -P and accepted with -N.
  const Case cases[] = {
      {{"-A", "-8"}, true},       {{"-P", "-I"}, true},        {{"-U", "-E"}, true},
      {{"-UB", "-E"}, false},     {{"-A", "-P"}, true},        {{"-Sx", "-MA"}, true},
      {{"-Sx", "-M"}, false},     {{"-N", "-Sx"}, false},      {{"-Sx", "-P"}, true},
      {{"-Sx", "-U"}, true},      {{"-E", "-8"}, false},       {{"-x", "-I"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    // Settings from the case before would add up with the new ones and cause false conflicts. The
    // alert reset drops the catalogue, so it has to be loaded again each time round.
    settings_reset_for_tests();
    alert_reset_for_tests();
    if (const char* dat = std::getenv("VOLC_DAT")) alert_catalogue((std::string(dat) + "/en_msgs.txt").c_str());
    const std::string err = parse(c.words);
    EXPECT_EQ(err.find("(410)") != std::string::npos, c.conflict) << err;
  }
}

TEST_F(Romform, FillPatternOfANewPage) {
  struct Case {
    std::uint32_t fill;
    objfile::ByteOrder order;
    std::uint8_t first[8];
  };
  // The pattern repeats every four bytes. For the three-byte fill 0x123456 in little order it is
  // 56 34 56 12, the low byte standing in both halves, and the big order is the same four bytes
  // reversed.
  const Case cases[] = {
      {0x1234, objfile::ByteOrder::little(), {0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12}},
      {0x123456, objfile::ByteOrder::little(), {0x56, 0x34, 0x56, 0x12, 0x56, 0x34, 0x56, 0x12}},
      {0x123456, objfile::ByteOrder::big(), {0x12, 0x56, 0x34, 0x56, 0x12, 0x56, 0x34, 0x56}},
      {0xAB, objfile::ByteOrder::big(), {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fill);
    // The byte order is set before the image exists, since the pattern of a new page depends on
    // it.
    g_order = c.order;
    image::init(c.fill);
    image::Page* p = image::current(7);
    EXPECT_EQ(std::memcmp(p->data(), c.first, 8), 0);
    // 1016 is the start of the last eight bytes of a 1024-byte page and a multiple of four, so the
    // pattern must be in the same phase there as at the start.
    EXPECT_EQ(std::memcmp(p->data() + 1016, c.first, 8), 0);
    EXPECT_FALSE(p->has_data());
  }
}

TEST_F(Romform, GapFillByteDiffersFromThePagePattern) {
  g_set.fill = 0x123456;
  // Address modulo 4 picks the byte. The page pattern for the same fill is 56 34 56 12, so the two
  // agree at offsets 0 and 1 and differ at 2 and 3; merging the two routines would change the
  // output.
  const std::uint8_t little[4] = {0x56, 0x34, 0x12, 0x34};
  for (std::uint32_t a = 0; a < 8; ++a) EXPECT_EQ(gap_fill_byte(g_set.fill, g_order, a), little[a % 4]) << a;
  g_order = objfile::ByteOrder::big();
  const std::uint8_t big[4] = {0x34, 0x12, 0x34, 0x56};
  for (std::uint32_t a = 0; a < 8; ++a) EXPECT_EQ(gap_fill_byte(g_set.fill, g_order, a), big[a % 4]) << a;
  g_set.fill = 0x3FFF;
  g_order = objfile::ByteOrder::little();
  EXPECT_EQ(gap_fill_byte(g_set.fill, g_order, 0), 0xFF);
  EXPECT_EQ(gap_fill_byte(g_set.fill, g_order, 1), 0x3F);
}

TEST_F(Romform, WritesSplitAtPageBoundaries) {
  image::init(0);
  const std::uint8_t d[6] = {1, 2, 3, 4, 5, 6};
  // Six bytes from 1021 on cover 1021 to 1026: three end page 0 and three begin page 1. The high
  // mark is one past the last byte written, hence 1024 and 1027, and the flags tell written bytes
  // from fill one by one.
  image::write(d, 1021, 6);
  const auto pages = image::in_address_order();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0]->low, 1021u);
  EXPECT_EQ(pages[0]->high, 1024u);
  EXPECT_EQ(pages[1]->low, 1024u);
  EXPECT_EQ(pages[1]->high, 1027u);
  image::Page* p = image::current(0);
  EXPECT_EQ(p->flags()[1020], 0);
  EXPECT_EQ(p->flags()[1021], 1);
  EXPECT_EQ(p->flags()[1023], 1);
  image::Page* q = image::current(1);
  EXPECT_EQ(q->data()[2], 6);
  EXPECT_EQ(q->flags()[2], 1);
  EXPECT_EQ(q->flags()[3], 0);
  EXPECT_EQ(image::high_water(), 1027u);
}

TEST_F(Romform, PagesBeyondTheBuffersGoThroughTheSwapFile) {
  g_set.swap_name = *temp_file_name();
  image::init(0xEE);
  constexpr std::uint32_t kPages = 400;
  std::uint8_t d[image::kPageSize];
  for (std::uint32_t n = 0; n < kPages; ++n) {
    for (std::uint32_t i = 0; i < image::kPageSize; ++i) d[i] = static_cast<std::uint8_t>(n * 7 + i);
    // The write starts 0 to 2 bytes into the page and stops one byte short of its end. Page 5, for
    // example, gets 1021 bytes at offset 2, so offsets 0, 1 and 1023 keep the fill and a clear
    // flag.
    image::write(d, n * image::kPageSize + (n % 3), image::kPageSize - (n % 3) - 1);
    EXPECT_LE(image::buffers_in_use(), image::kMaxBuffers);
  }
  EXPECT_TRUE(image::swap_in_use());
  // Read back in a different order than written: every page's bytes, flags and marks.
  for (std::uint32_t k = 0; k < kPages; ++k) {
    // 37 and 400 have no common factor, so the steps reach each page exactly once, in an order far
    // from the one they were written in.
    const std::uint32_t n = (k * 37) % kPages;
    image::Page* p = image::current(n);
    const std::uint32_t skip = n % 3;
    ASSERT_EQ(p->low, n * image::kPageSize + skip);
    ASSERT_EQ(p->high, (n + 1) * image::kPageSize - 1);
    // The source buffer is written from its first byte, so d[0], which is n * 7 cut to a byte,
    // lands at offset skip and not at offset 0.
    ASSERT_EQ(p->data()[skip], static_cast<std::uint8_t>(n * 7));
    ASSERT_EQ(p->data()[image::kPageSize - 1], 0xEE);
    ASSERT_EQ(p->flags()[image::kPageSize - 2], 1);
    ASSERT_EQ(p->flags()[image::kPageSize - 1], 0);
    if (skip) {
      ASSERT_EQ(p->flags()[0], 0);
    }
  }
  EXPECT_LE(image::buffers_in_use(), image::kMaxBuffers);
}

// Changes to pages that were swapped out and back in, in an order that mixes nearby and far
// pages, so that units are read back while others still wait to be written, and written
// where the read side has already buffered the file.
TEST_F(Romform, SwappedPagesKeepEveryChangeWhileReadsAndWritesAlternate) {
  g_set.swap_name = *temp_file_name();
  image::init(0);
  constexpr std::uint32_t kPages = 600;
  // The model keeps the last value stored in each page. It starts at zero, as both the fill and
  // the first round of writes are zero.
  std::vector<std::uint8_t> model(kPages, 0);
  std::uint8_t d[image::kPageSize];
  for (std::uint32_t n = 0; n < kPages; ++n) {
    std::memset(d, 0, sizeof d);
    image::write(d, n * image::kPageSize, image::kPageSize);
  }
  std::uint32_t n = 0, seed = 12345;
  for (std::uint32_t step = 1; step <= 20000; ++step) {
    seed = seed * 1103515245u + 12345u;
    const std::uint32_t r = seed >> 16;
    // One step in four jumps to any page, and the others move ahead by 1 to 200 pages, wrapping at
    // the end. r comes from the upper half of seed because the low bits of such a generator repeat
    // after a few steps.
    n = (r % 4 == 0) ? r % kPages : (n + 1 + r % 200) % kPages;
    image::Page* p = image::current(n);
    // The check comes before the new write, so it sees what the last visit left, after any trips
    // through the swap file. Two bytes at mirrored offsets are compared; page 3 uses offsets 3 and
    // 1020.
    ASSERT_EQ(p->data()[n % image::kPageSize], model[n]) << "page " << n << " at step " << step;
    ASSERT_EQ(p->data()[image::kPageSize - 1 - n % image::kPageSize], model[n]) << "page " << n;
    const std::uint8_t v = static_cast<std::uint8_t>(step);
    image::write(&v, n * image::kPageSize + n % image::kPageSize, 1);
    image::write(&v, n * image::kPageSize + image::kPageSize - 1 - n % image::kPageSize, 1);
    model[n] = v;
  }
  EXPECT_LE(image::buffers_in_use(), image::kMaxBuffers);
}

// Records of the loader file carry a one-byte count: an alignment never raises one past 255.
std::vector<std::uint32_t> g_sizes;
TEST_F(Romform, AlignedRecordsKeepTheirCountInOneByte) {
  image::init(0);
  std::vector<std::uint8_t> d(704, 0x5A);
  image::write(d.data(), 0, 704);
  for (std::uint32_t m : {2u, 4u, 16u}) {
    g_set.rec_align = m;
    g_sizes.clear();
    // Rounding 255 up to a multiple of 2, 4 or 16 would give 256, which a byte cannot hold, so the
    // limit has to go down instead, to 254, 252 or 240 at most. 704 is a multiple of all three
    // alignments, so the last record passes the remainder check as well.
    walk_image(g_set, 255, true, [](std::uint32_t, const std::uint8_t*, std::uint32_t n) { g_sizes.push_back(n); });
    std::uint32_t total = 0;
    for (std::uint32_t n : g_sizes) {
      EXPECT_LE(n, 255u) << m;
      EXPECT_EQ(n % m, 0u) << m;
      total += n;
    }
    EXPECT_EQ(total, 704u) << m;
  }
  // Limits that the alignment does not push past a byte stay as they are (5 becomes 8).
  g_set.rec_align = 4;
  g_sizes.clear();
  walk_image(g_set, 5, true, [](std::uint32_t, const std::uint8_t*, std::uint32_t n) { g_sizes.push_back(n); });
  EXPECT_EQ(g_sizes.front(), 8u);
}

TEST_F(Romform, A4001stPageIsFatal) {
  g_set.swap_name = *temp_file_name();
  image::init(0);
  const std::uint8_t b = 1;
  // Addresses 4096 apart never share a 1024-byte page, so each one-byte write creates a page and
  // the table is exactly full after the loop.
  for (std::uint32_t n = 0; n < image::kMaxPages; ++n) image::write(&b, n * 4096, 1);
  ::testing::internal::CaptureStderr();
  try {
    image::write(&b, 0x7FFFFFFF, 1);
    // ADD_FAILURE does not return from the test, so the captured standard error is still collected
    // below.
    ADD_FAILURE() << "no exit";
  } catch (const test::Exit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("(418)"), std::string::npos);
}

// The loader file's CRC, done the slow way: one bit at a time, low bit of each byte first.
std::uint16_t crc_reference(const std::vector<std::uint8_t>& data) {
  std::uint16_t reg = 0;
  for (std::uint8_t byte : data)
    for (int k = 0; k < 8; ++k) {
      const unsigned bit = (byte >> k) & 1u;
      // The top bit is taken before the shift loses it. The polynomial is applied when that bit
      // and the data bit differ: for a first byte of 1 the register becomes 0x8005, then the next
      // bit, 0, meets a top bit of 1 and gives 0x000A ^ 0x8005 = 0x800F.
      const unsigned top = (reg >> 15) & 1u;
      reg = static_cast<std::uint16_t>(reg << 1);
      if (bit != top) reg ^= 0x8005;
    }
  return reg;
}

TEST_F(Romform, CrcMatchesTheBitByBitReference) {
  std::vector<std::uint8_t> data;
  std::uint32_t x = 1;
  // The comparison comes before the new byte is added, so the lengths run from 0 to 299 and the
  // empty message, whose CRC is 0, is covered.
  for (int len = 0; len < 300; ++len) {
    std::uint16_t reg = 0;
    for (std::uint8_t b : data) reg = crc16_update(reg, b);
    ASSERT_EQ(reg, crc_reference(data)) << len;
    x = x * 1103515245u + 12345u;
    data.push_back(static_cast<std::uint8_t>(x >> 16));
  }
  // Single bytes, every value.
  for (unsigned b = 0; b < 256; ++b)
    ASSERT_EQ(crc16_update(0, static_cast<std::uint8_t>(b)), crc_reference({static_cast<std::uint8_t>(b)})) << b;
}

TEST_F(Romform, ExtendedTektronixChecksum) {
  EXPECT_EQ(tek_char_value('0'), 0);
  EXPECT_EQ(tek_char_value('Z'), 35);
  EXPECT_EQ(tek_char_value('$'), 36);
  EXPECT_EQ(tek_char_value('%'), 37);
  EXPECT_EQ(tek_char_value('.'), 38);
  EXPECT_EQ(tek_char_value('_'), 39);
  EXPECT_EQ(tek_char_value('a'), 40);
  EXPECT_EQ(tek_char_value('z'), 65);
  EXPECT_EQ(tek_char_value('!'), -1);
  ::testing::internal::CaptureStderr();
  // The sum runs over both parts: 0 + 12 + 6 from the first and 4 + 0 + 0 + 1 + 0 + 10 + 11 from
  // the second make 44, or 0x2C.
  EXPECT_EQ(tek_ext_checksum("0C6", "40010AB"), 0x2C);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  // A reported character does not stop the sum. The 'A' in third place of the first part is
  // reported but still adds its 10, while '!' has no value and adds nothing.
  EXPECT_EQ(tek_ext_checksum("0CA", "4!"), 0 + 12 + 10 + 4);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("(416) character 'A'"), std::string::npos) << err;
  EXPECT_NE(err.find("(416) character '!'"), std::string::npos) << err;
}

TEST_F(Romform, ChecksumSpecifications) {
  ::testing::internal::CaptureStderr();
  // Numbers are hexadecimal with or without 0x, so 100-101 means 0x100 to 0x101. Blanks, line ends
  // and comments may separate the parts. The destination may be one address or a range, and the
  // start value after '+' is 0 when left out.
  parse_checksum_specs("/* a */ 0-FF 100-101\n 0x10 - 0x1F 0x20 + 5 /* b */ 1-2 3 - 4 + 0x6");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(g_load.checksums.size(), 3u);
  const ChecksumSpec& a = g_load.checksums[0];
  EXPECT_EQ(a.start, 0u);
  EXPECT_EQ(a.end, 0xFFu);
  EXPECT_EQ(a.dest, 0x100u);
  EXPECT_EQ(a.dest_end, 0x101u);
  EXPECT_EQ(a.initial, 0u);
  const ChecksumSpec& b = g_load.checksums[1];
  EXPECT_EQ(b.dest_end, 0x20u);
  EXPECT_EQ(b.initial, 5u);
  EXPECT_EQ(g_load.checksums[2].dest_end, 4u);
  EXPECT_EQ(g_load.checksums[2].initial, 6u);

  loaded_reset_for_tests();
  ::testing::internal::CaptureStderr();
  // The first specification, 0-1 with destination 2, is complete and stays in the table; the range
  // that starts at 3 has no end and brings the message.
  parse_checksum_specs("0-1 2 3-");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("(427)"), std::string::npos);
  EXPECT_EQ(g_load.checksums.size(), 1u);

  // The table holds 256; the 257th is refused.
  loaded_reset_for_tests();
  std::string many;
  for (int i = 0; i < 257; ++i) many += "0-1 2\n";
  ::testing::internal::CaptureStderr();
  parse_checksum_specs(many);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("(427)"), std::string::npos);
  EXPECT_EQ(g_load.checksums.size(), kMaxChecksums);
}

}  // namespace

namespace {

// A temporary that comes back shorter than it was written is an error by number, never
// a silently short table.
TEST_F(Romform, ATemporaryReadBackShortIsFatal) {
  const std::string name = *temp_file_name();
  std::FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const char data[100] = {};
  std::fwrite(data, 1, sizeof data, f);
  // The flush puts the 100 bytes into the file before it is cut. Left in the stream's buffer, they
  // could be written after the truncation and hide the loss.
  std::fflush(f);
  std::fclose(std::fopen(name.c_str(), "wb"));  // someone truncates it meanwhile
  ::testing::internal::CaptureStderr();
  try {
    read_temp(f, name);
    ADD_FAILURE() << "no exit";
  } catch (const test::Exit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("(414)"), std::string::npos);

  std::FILE* g = std::fopen(name.c_str(), "wb");
  // A file that is gone gets a number of its own, 141, apart from the 414 of one that is too
  // short.
  std::remove(name.c_str());  // and here it is gone altogether
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(read_temp(g, name), test::Exit);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("(141)"), std::string::npos);
}

// A writer reads only what it is given: the globals hold other settings, which it ignores.
TEST_F(Romform, AWriterRunsOnTheSettingsAndFileItIsGiven) {
  // If the writer looked at these globals, the data below would come out in records of 8 bytes
  // instead of 16.
  g_set.rec_len = 8;
  g_set.linear = false;
  image::init(0);
  std::uint8_t d[20];
  for (unsigned i = 0; i < 20; ++i) d[i] = static_cast<std::uint8_t>(i);
  image::write(d, 0x10000, 20);
  Settings s;
  s.linear = true;
  s.rec_len = 16;
  Loaded found;
  found.start = 0x1234;
  RunFiles files;
  objfile::ByteOrder order;
  OutFile file;
  const std::string name = *temp_file_name();
  ASSERT_TRUE(file.open(name, true));
  Output o{s, found, files, order, file};
  write_intel_hex(o);
  // The file is committed before it is opened again by name, so that the read sees the finished
  // output.
  ASSERT_TRUE(file.commit());
  std::FILE* f = std::fopen(name.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[256] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  // The data lies at 0x10000, so a type 04 record first sets the upper address half to 1. The 20
  // bytes split into records of 16 and 4, the upper half goes back to 0, and the end record
  // carries the start address 0x1234. Each last byte brings the record's sum to zero: 02 + 04 + 01
  // is 07, hence F9.
  EXPECT_EQ(std::string(buf, n),
            ":020000040001F9\n"
            ":10000000000102030405060708090A0B0C0D0E0F78\n"
            ":0400100010111213A6\n"
            ":020000040000FA\n"
            ":00123401B9\n");
}

}  // namespace
