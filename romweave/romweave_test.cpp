/*
 * Exercises the tool from single cells up to a whole run: the overlap rules of the image, the
 * option and input readers, the CRCs, the HEX writer and the driver. Image, configuration, kept
 * start address and message counts are shared by the whole process, so the fixture resets them
 * around a test, and loops that load several texts reset again between them. Input text is built
 * by hexrec and srec, goes through load into the reader, and is checked cell by cell with cell_at
 * or as text with hex_text. Messages are captured from stderr and compared literally, so a changed
 * wording or order fails here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/alert.h"
#include "common/alert_testing.h"
#include "romweave/crc.h"
#include "romweave/driver.h"
#include "romweave/help.h"
#include "romweave/hexin.h"
#include "romweave/image.h"
#include "romweave/ops.h"
#include "romweave/options.h"
#include "romweave/output.h"
#include "romweave/scan.h"
#include "test_exit.h"

using namespace romweave;

namespace {

// Gives a test an empty image and two named inputs. The legend names one.hex and two.hex belong to
// the owner codes OWN_INPUT and OWN_INPUT + 1, and they are what an overlap message prints for
// cells with those owners.
class Romweave : public ::testing::Test {
 protected:
  void SetUp() override {
    alert_reset_for_tests();
    romweave_reset_for_tests();
    // The message texts can come from a catalogue outside the program. Tests that compare whole
    // messages depend on that text, so a catalogue named by VOLC_DAT has to agree with the strings
    // expected below.
    if (const char* dat = std::getenv("VOLC_DAT")) alert_catalogue((std::string(dat) + "/en_msgs.txt").c_str());
    alert_set_limit(-1);
    legend_set_input(0, "one.hex");
    legend_set_input(1, "two.hex");
  }
  void TearDown() override { romweave_reset_for_tests(); }

  // Takes a plain function pointer, so a lambda passed here cannot capture anything; what it needs
  // must be a constant or global state.
  static std::string stderr_of(void (*f)()) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
  }
  // Writes the current image with the current configuration. The sink grows its string for the
  // room the writer asks for and cuts it back to the used length on advance, so the text holds no
  // padding when write_hex returns.
  static std::string hex_text() {
    StringSink out;
    write_hex(hex_settings(config()), out.sink());
    return out.text;
  }
  // Feeds text to the reader as if it were input number index. The descriptor is a copy, so the
  // caller sees neither the name set here nor what the reader records in it; a test that needs
  // those results has to call read_hex itself. Stored cells get the owner OWN_INPUT + index.
  static void load(std::string_view text, InputDesc d = {}, unsigned index = 0) {
    HexSource src(text.data(), text.size());
    d.name = "mem.hex";
    read_hex(src, d, index);
  }
};

// Reads a cell, giving EEh for both data and owner where the address has no block. That owner
// differs from 0, so a missing block is not mistaken for an unused cell in a block that exists.
Cell cell_at(std::uint32_t a) { return find_cell(a).value_or(Cell{0xEE, 0xEE}); }

TEST_F(Romweave, StoreByteOverlapRules) {
  // One pair of stores to the same cell: d0 with owner t0 goes first, then d with owner t. The
  // want fields give the cell afterwards, and the counts cover both stores, so the first one must
  // be silent too. Owner 0 for t0 leaves the cell unused, while 8 and 9 are just two different
  // owners.
  struct Case {
    const char* what;
    std::uint8_t d0, t0, d, t;
    std::uint8_t want_d, want_t;
    unsigned errors, warnings;
  };
  // The forced mark is a bit inside the owner byte. It is stored with the code, which is why the
  // expected owners of forced stores carry it as well.
  constexpr std::uint8_t F = kForced;
  const Case cases[] = {
      {"unused cell takes anything", 0, 0, 5, OWN_FILL, 5, OWN_FILL, 0, 0},
      {"same byte keeps the first owner", 7, 8, 7, 9, 7, 8, 0, 0},
      {"different byte is refused with 944", 7, 8, 6, 9, 7, 8, 1, 0},
      {"fill never displaces", 7, 8, 6, OWN_FILL, 7, 8, 0, 0},
      {"forced new byte wins silently", 7, 8, 6, 9 | F, 6, 9 | F, 0, 0},
      {"forced present byte stays silently", 7, 8 | F, 6, 9, 7, 8 | F, 0, 0},
      {"two forced bytes: 962 and the later wins", 7, 8 | F, 6, 9 | F, 6, 9 | F, 0, 1},
      {"two forced equal bytes: no message", 7, 8 | F, 7, 9 | F, 7, 9 | F, 0, 0},
      {"checksum result overwrites a forced byte", 7, 8 | F, 6, OWN_CK_RESULT, 6, OWN_CK_RESULT, 0, 0},
      {"replacement overwrites", 7, 8, 6, OWN_REPLACED, 6, OWN_REPLACED, 0, 0},
      {"forced replacement code is not a replacement", 7, 8, 6, OWN_REPLACED | F, 6, OWN_REPLACED | F, 0, 0},
      {"forced fill is stored", 7, 8, 6, OWN_FILL | F, 6, OWN_FILL | F, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    romweave_reset_for_tests();
    // The counts are compared as differences, so messages counted in earlier cases do not matter.
    const unsigned e0 = alert_error_count(), w0 = alert_warning_count();
    ::testing::internal::CaptureStderr();
    store_byte(c.d0, 0x1234, c.t0);
    store_byte(c.d, 0x1234, c.t);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(cell_at(0x1234).data, c.want_d);
    EXPECT_EQ(cell_at(0x1234).owner, c.want_t);
    EXPECT_EQ(alert_error_count() - e0, c.errors);
    EXPECT_EQ(alert_warning_count() - w0, c.warnings);
  }
}

TEST_F(Romweave, OverlapMessageNamesBothOwners) {
  store_byte(1, 0x10, OWN_INPUT);
  const std::string err = stderr_of([] { store_byte(2, 0x10, OWN_INPUT + 1); });
  EXPECT_EQ(err, "(944) overlap at 10h: byte of one.hex kept, byte of two.hex refused\n");
}

// Blocks cover 64 bytes and their base is the address with its low six bits cleared: 5000h and
// 5010h share one block, and FFFFFFFFh lies in the one at FFFFFFC0h. Seven stores therefore make
// six blocks, and the list must run in address order although the stores do not.
TEST_F(Romweave, BlocksStayOrderedWhateverTheStoreOrder) {
  const std::uint32_t addrs[] = {0x5000, 0x40, 0xFFFFFFFF, 0x1000, 0x5010, 0x80, 0x0};
  for (std::uint32_t a : addrs) store_byte(0xAA, a, OWN_SERIAL);
  std::vector<std::uint32_t> bases;
  for (const Block* b = image_first(); b; b = b->next) bases.push_back(b->base);
  EXPECT_EQ(bases, (std::vector<std::uint32_t>{0, 0x40, 0x80, 0x1000, 0x5000, 0xFFFFFFC0}));
  EXPECT_EQ(image_tail()->base, 0xFFFFFFC0u);
  for (std::uint32_t a : addrs) EXPECT_EQ(cell_at(a).data, 0xAA) << a;
  EXPECT_FALSE(find_cell(0x2000));  // in a gap
  EXPECT_FALSE(find_cell(0xFFFFFF00));
  EXPECT_TRUE(find_cell(0x3F));  // the first block always exists
  EXPECT_EQ(find_cell(0x3F)->owner, 0);
  // The block at or above an address, within its 4 KB and past the ones without blocks.
  EXPECT_EQ(image_block_from(0x1001)->base, 0x1000u);
  // 1040h is the first address after the block at 1000h, so the search has to go on to 5000h.
  EXPECT_EQ(image_block_from(0x1040)->base, 0x5000u);
  EXPECT_EQ(image_block_from(0xC1)->base, 0x1000u);
  EXPECT_EQ(image_block_from(0xFFFFFF00)->base, 0xFFFFFFC0u);
  EXPECT_EQ(image_block_count(), 6u);
  // Releasing the image leaves the first block in place, so image_first can still be followed
  // without a null check.
  image_release();
  EXPECT_EQ(image_first()->next, nullptr);
  EXPECT_EQ(image_block_count(), 1u);
}

// The second argument is the position where reading starts, and reading stops at the first
// character that does not fit. A reader returns false when no digit is found there, which includes
// a position at the end of the text.
TEST_F(Romweave, ScanReadersFollowTheScanfStyles) {
  std::uint64_t v = 0;
  EXPECT_TRUE(scan_hex("x-10", 1, v));
  // The value is 64 bits wide and a minus sign is accepted, so a negative number is compared by
  // its low 32 bits: -10h becomes FFFFFFF0h.
  EXPECT_EQ(std::uint32_t(v), 0xFFFFFFF0u);
  EXPECT_TRUE(scan_hex("0x1fZ", 0, v));
  EXPECT_EQ(v, 0x1Fu);
  EXPECT_FALSE(scan_hex("@", 0, v));
  EXPECT_FALSE(scan_hex("ab", 2, v));
  std::int32_t i = 0;
  // scan_cint takes the base from the prefix, as C does: 010 is octal 8 and 0x10 is 16. A number
  // too large for 32 bits is clamped to the largest value rather than wrapped.
  EXPECT_TRUE(scan_cint("010", 0, i));
  EXPECT_EQ(i, 8);
  EXPECT_TRUE(scan_cint("-0x10", 0, i));
  EXPECT_EQ(i, -16);
  EXPECT_TRUE(scan_cint("99999999999", 0, i));
  EXPECT_EQ(i, 2147483647);
  EXPECT_FALSE(scan_dec("x", 0, i));
}

TEST_F(Romweave, InputSpecifications) {
  // An argument with its addressing unit and the descriptor it must give. In the rows with a usage
  // error the name and the fields that could be read are still filled in, so a bad prefix does not
  // lose the file name.
  struct Case {
    const char* arg;
    std::uint32_t unit;
    const char* name;
    std::int32_t shift;
    std::uint32_t start, end;
    bool usage_error;
  };
  // The end of a range covers the whole last unit: with unit 2, 80-FF becomes 80h * 2 = 100h up to
  // FFh * 2 + 1 = 1FFh. Without a range the end is FFFFFFFFh. The name starts after the first
  // comma that ends the prefix, so later commas belong to it, as in a,b.hex.
  const Case cases[] = {
      {"plain.hex", 1, "plain.hex", 0, 0, 0xFFFFFFFF, false},
      {"r100-1FF,a.hex", 1, "a.hex", 0, 0x100, 0x1FF, false},
      {"r100-,a.hex", 1, "a.hex", 0, 0x100, 0xFFFFFFFF, false},
      {"r80-FF,a.hex", 2, "a.hex", 0, 0x100, 0x1FF, false},
      {"s-100,a.hex", 1, "a.hex", -0x100, 0, 0xFFFFFFFF, false},
      {"r0-1FFs1F00,a.hex", 1, "a.hex", 0x1F00, 0, 0x1FF, false},
      {"S10R5-6,a,b.hex", 1, "a,b.hex", 0x10, 5, 6, false},
      {"r100+1FF,a.hex", 1, "a.hex", 0, 0x100, 0x1FF, true},
      {"sZ,a.hex", 1, "a.hex", 0, 0, 0xFFFFFFFF, true},
      {"s10x,a.hex", 1, "a.hex", 0x10, 0, 0xFFFFFFFF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    InputDesc d;
    const unsigned e0 = alert_error_count();
    ::testing::internal::CaptureStderr();
    parse_input_spec(c.arg, d, c.unit);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.shift, c.shift);
    EXPECT_EQ(d.range_start, c.start);
    EXPECT_EQ(d.range_end, c.end);
    EXPECT_EQ(alert_error_count() != e0, c.usage_error);
  }
}

// One Intel HEX record line with its count and checksum; `data` in hex digits.
std::string hexrec(unsigned offset, unsigned type, std::string_view data) {
  const unsigned n = unsigned(data.size() / 2);
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X%02X", n, offset, type);
  // The checksum covers the count, both bytes of the offset, the type and the data. The offset is
  // added as two bytes because the sum is taken over bytes.
  unsigned sum = n + (offset >> 8) + (offset & 0xFF) + type;
  for (unsigned i = 0; i < n; ++i) sum += unsigned(std::stoul(std::string(data.substr(2 * i, 2)), nullptr, 16));
  char tail[16];
  // The checksum is the two's complement of the sum. The outer remainder turns 100h into 00 when
  // the sum is a multiple of 256. For the end record the sum is 1, which gives FF and the line
  // :00000001FF.
  std::snprintf(tail, sizeof tail, "%02X\n", (0x100 - sum % 0x100) % 0x100);
  return head + std::string(data) + tail;
}

// One S-record line; `body` holds the address and data digits.
std::string srec(char type, std::string_view body) {
  // The count of an S-record includes its checksum byte, hence the 1 added here, and the loop
  // below stops one short of it to walk just the body. The body 1234AB has three bytes, so the
  // count is 04.
  const unsigned n = unsigned(body.size() / 2 + 1);
  unsigned sum = n;
  for (unsigned i = 0; i + 1 < n; ++i) sum += unsigned(std::stoul(std::string(body.substr(2 * i, 2)), nullptr, 16));
  char head[16], tail[16];
  std::snprintf(head, sizeof head, "S%c%02X", type, n);
  // S-records use the one's complement where Intel HEX uses the two's. For type 1 and body 1234AB
  // the sum is 04 + 12 + 34 + AB = F5h, so the line ends in 0A.
  std::snprintf(tail, sizeof tail, "%02X\n", ~sum & 0xFF);
  return head + std::string(body) + tail;
}

TEST_F(Romweave, ReaderAddressesFollowTheFormats) {
  // A text, the bytes it must put at given addresses, and addresses that must stay unused. The
  // latter are mostly where a wrong base or a missing wrap would have put a byte.
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> want;  // address, byte
    std::vector<std::uint32_t> unused;
  };
  // With base 1000h * 16 = 10000h, a record at offset FFFEh puts its third byte back at 10000h
  // instead of 20000h. After a type 04 record, or with no address record, the same kind of record
  // simply runs on into the next 64 KB.
  const Case cases[] = {
      {"a linear record runs on over 64 KB; the next record is not carried",
       hexrec(0, 4, "0000") + hexrec(0xFFFE, 0, "11223344") + hexrec(0x10, 0, "55") + hexrec(0, 1, ""),
       {{0xFFFE, 0x11}, {0x10001, 0x44}, {0x10, 0x55}},
       {0x10010}},
      {"no address record: a record runs on over 64 KB",
       hexrec(0xFFFF, 0, "1122") + hexrec(0, 1, ""), {{0xFFFF, 0x11}, {0x10000, 0x22}}, {}},
      {"02 sets a segment base of its value times 16",
       hexrec(0, 2, "1F00") + hexrec(0x10, 0, "AA") + hexrec(0, 1, ""), {{0x1F010, 0xAA}}, {0xF010, 0x10}},
      {"inside a 02 segment a record wraps at the segment's end",
       hexrec(0, 2, "1000") + hexrec(0xFFFE, 0, "112233") + hexrec(0, 1, ""),
       {{0x1FFFE, 0x11}, {0x1FFFF, 0x22}, {0x10000, 0x33}},
       {0x20000}},
      {"a 04 after a 02 replaces its base",
       hexrec(0, 2, "1000") + hexrec(0, 4, "0002") + hexrec(0xFFFF, 0, "7788") + hexrec(0, 1, ""),
       {{0x2FFFF, 0x77}, {0x30000, 0x88}},
       {0x10000}},
      {"S1, S2 and S3 give 16, 24 and 32-bit addresses",
       srec('0', "0000414243") + srec('1', "1234AB") + srec('2', "012345CD") + srec('3', "89ABCDEFEF") +
           srec('5', "0003") + srec('9', "0000"),
       {{0x1234, 0xAB}, {0x12345, 0xCD}, {0x89ABCDEF, 0xEF}},
       {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    romweave_reset_for_tests();
    ::testing::internal::CaptureStderr();
    load(c.text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    for (const auto& [address, byte] : c.want) {
      EXPECT_EQ(cell_at(address).data, byte) << std::hex << address;
      EXPECT_EQ(cell_at(address).owner, OWN_INPUT) << std::hex << address;
    }
    // An address passes whether its block is missing or its cell is unused. cell_at cannot be used
    // here because it reports owner EEh for a missing block.
    for (std::uint32_t address : c.unused) EXPECT_EQ(find_cell(address).value_or(Cell{}).owner, 0) << address;
  }
}

TEST_F(Romweave, ReaderKeepsTheFirstStartAddress) {
  struct Case {
    const char* what;
    std::string text;
    std::int32_t shift;
    StartAddress want;
    const char* err;
  };
  // The expected values are set, type, the raw 32 bits and the linear address. For F000:0100 the
  // linear address is F000h * 16 + 100h = F0100h, and a shift of 100h makes it F0200h. The raw
  // bits keep the input's segment and offset even when the type turns into 5.
  const Case cases[] = {
      {"05 is linear", hexrec(0, 5, "0001F000") + hexrec(0, 1, ""), 0, {true, 5, 0x1F000, 0x1F000}, ""},
      {"03 keeps segment and offset", hexrec(0, 3, "F0000100") + hexrec(0, 1, ""), 0,
       {true, 3, 0xF0000100, 0xF0100}, ""},
      {"a shift moves the start; a moved 03 becomes linear", hexrec(0, 3, "F0000100") + hexrec(0, 1, ""), 0x100,
       {true, 5, 0xF0000100, 0xF0200}, ""},
      {"S8 gives a 24-bit start", srec('8', "012345"), 0, {true, 8, 0x12345, 0x12345}, ""},
      {"a second, different start is a warning; the first stays",
       hexrec(0, 5, "00001000") + hexrec(0, 5, "00002000") + hexrec(0, 1, ""), 0, {true, 5, 0x1000, 0x1000},
       "(952) start address 2000h of mem.hex differs from 1000h of mem.hex, which is kept (warning)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    romweave_reset_for_tests();
    InputDesc d;
    d.shift = c.shift;
    ::testing::internal::CaptureStderr();
    load(c.text, d);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    const StartAddress& s = kept_start();
    EXPECT_EQ(s.set, c.want.set);
    EXPECT_EQ(s.type, c.want.type);
    EXPECT_EQ(s.cs_ip, c.want.cs_ip);
    EXPECT_EQ(s.linear, c.want.linear);
  }
}

// The four bytes 01 to 04 lie at 0 to 3 in the input. The range 1 to 2 is compared with those
// addresses, and the bytes that pass land at 101h and 102h. Were the shift added first, 100h to
// 103h would all miss the range and nothing would be stored.
TEST_F(Romweave, HexReaderRangeComparesBeforeTheShift) {
  InputDesc d;
  d.range_start = 1;
  d.range_end = 2;
  d.shift = 0x100;
  d.forced = kForced;
  load(":0400000001020304F2\n:00000001FF\n", d, 3);
  // The pointer access relies on the block at 100h, which the stores at 101h and 102h have
  // created.
  EXPECT_EQ(find_cell(0x100)->owner, 0);
  EXPECT_EQ(cell_at(0x101).data, 2);
  EXPECT_EQ(cell_at(0x102).owner, (OWN_INPUT + 3) | kForced);
  EXPECT_EQ(find_cell(0x103)->owner, 0);
}

TEST_F(Romweave, ReaderMessages) {
  struct Case {
    std::string text;
    const char* err;
  };
  const std::string end = hexrec(0, 1, "");
  // The expected text is the complete output, so an extra message fails as much as a missing one.
  // An end record with a wrong checksum still ends the input, hence no 966 after its 636. Blank
  // lines are passed over silently, and so is text after the end record. Once an S-record has been
  // read, an Intel HEX line counts as foreign text.
  const Case cases[] = {
      {":0100000001FF\n", "(636) mem.hex: checksum error in record 1\n(966) mem.hex has no end-of-file record (warning)\n"},
      {":00000001FE\n", "(636) mem.hex: checksum error in record 1\n"},
      {hexrec(0, 6, "00") + end, "(960) unsupported record type 06 in record 1 of mem.hex\n"},
      // A count past the line's end: the next line is a record of its own.
      {":0400000001\n" + hexrec(0, 0, "01") + end, "(942) record 1 of mem.hex: hex digit expected\n"},
      {":01000000", "(942) record 1 of mem.hex: hex digit expected\n(950) no record could be read from mem.hex\n"},
      {":0", "(942) record 1 of mem.hex: hex digit expected\n(950) no record could be read from mem.hex\n"},
      {hexrec(0, 0, "07").insert(13, "00") + end, "(946) record 1 of mem.hex: text after the checksum\n"},
      // A data record damaged into an end record does not end the input.
      {":100000010102030405060708090A0B0C0D0E0F1" "\n" + end,
       "(942) record 1 of mem.hex: hex digit expected\n"},
      {hexrec(0, 1, "00") + end, "(943) record 1 of mem.hex: its count does not fit its type\n"},
      {hexrec(0, 4, "000000") + end, "(943) record 1 of mem.hex: its count does not fit its type\n"},
      {"junk\n\n  \n" + end, "(947) line 1 of mem.hex is not a record and is ignored (warning)\n"},
      {end + "junk after the end\n", ""},
      {"", "(950) no record could be read from mem.hex\n"},
      {"int main(void) { return 0; }\n",
       "(947) line 1 of mem.hex is not a record and is ignored (warning)\n(950) no record could be read from mem.hex\n"},
      {":00000001FF", ""},
      {":00000001FF\r\n", ""},
      // S-records: counts, types and the S5 count of data records.
      {srec('1', "0000AA") + srec('9', "0000"), ""},
      {srec('1', "0000AA") + srec('5', "0002") + srec('9', "0000"),
       "(954) record 2 of mem.hex: 2 data records counted, 1 read\n"},
      {srec('4', "0000") + srec('9', "0000"), "(955) unsupported S-record type S4 in record 1 of mem.hex\n"},
      {"S1040000AA00\n" + srec('9', "0000"), "(636) mem.hex: checksum error in record 1\n"},
      {srec('9', "000000") , "(943) record 1 of mem.hex: its count does not fit its type\n(950) no record could be read from mem.hex\n"},
      {srec('1', "0000AA") + ":00000001FF\n",
       "(947) line 2 of mem.hex is not a record and is ignored (warning)\n(966) mem.hex has no end-of-file record (warning)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    romweave_reset_for_tests();
    ::testing::internal::CaptureStderr();
    load(c.text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
  }
}

// Sixteen data bytes, the usual record, are read on a path of their own; every fault of
// such a record still gets the message it gets in any other record.
TEST_F(Romweave, SixteenByteRecordsKeepTheRulesOfEveryRecord) {
  const std::string data = "00112233445566778899AABBCCDDEEFF", end = hexrec(0, 1, "");
  std::string lower = hexrec(0x100, 0, data);
  // The colon has no lower case, so the whole line can be converted without harming the record
  // mark.
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::string bad_sum = hexrec(0x100, 0, data);
  // The colon, count, offset and type take 9 characters and the data 32, so position 41 is the
  // first checksum digit. It is swapped for another valid digit, which must give the checksum
  // message alone, without the one for a bad digit.
  bad_sum[41] = bad_sum[41] == '0' ? '1' : '0';
  std::string bad_digit = hexrec(0x100, 0, data);
  // Position 20 is the second digit of data byte 5. The bad digit reads as 0, which changes the
  // sum, so the checksum message follows the digit message.
  bad_digit[20] = 'G';
  struct Case {
    const char* what;
    std::string text;
    const char* err;
    std::uint32_t at;  // where byte 0 of the data lands (or 0: not stored)
  };
  const Case cases[] = {
      {"good", hexrec(0x100, 0, data) + end, "", 0x100},
      {"lower-case digits", lower + end, "", 0x100},
      {"a wrong checksum", bad_sum + end, "(636) mem.hex: checksum error in record 1\n", 0x100},
      {"a bad digit", bad_digit + end,
       "(942) record 1 of mem.hex: hex digit expected\n(636) mem.hex: checksum error in record 1\n", 0x100},
      {"an address record of sixteen bytes", hexrec(0, 4, data) + end,
       "(943) record 1 of mem.hex: its count does not fit its type\n", 0},
      {"an unknown type", hexrec(0x100, 7, data) + end, "(960) unsupported record type 07 in record 1 of mem.hex\n",
       0},
      {"a record that wraps inside its segment", hexrec(0, 2, "1000") + hexrec(0xFFF8, 0, data) + end, "",
       0x1FFF8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    romweave_reset_for_tests();
    ::testing::internal::CaptureStderr();
    load(c.text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    // Neither rejected record may create a block at 100h, so the absence of the block is tested
    // rather than an unused cell.
    if (c.at == 0) {
      EXPECT_FALSE(find_cell(0x100));
      continue;
    }
    EXPECT_EQ(cell_at(c.at).data, 0x00);
    EXPECT_EQ(cell_at(c.at + 1).data, 0x11);
    // In the segment at 10000h a record at FFF8h puts eight bytes at 1FFF8h to 1FFFFh and the
    // other eight at 10000h to 10007h. In the other stored cases the last byte is simply 15
    // further on.
    const std::uint32_t last = c.at == 0x1FFF8 ? 0x10007 : c.at + 15;
    EXPECT_EQ(cell_at(last).data, 0xFF);
    EXPECT_EQ(cell_at(last).owner, OWN_INPUT);
  }
}

TEST_F(Romweave, ReaderTakesLongLinesFromAFileInPieces) {
  // Lines that straddle the read buffer's refills, and one far longer than any record.
  std::string text;
  // These are 4096 records of sixteen bytes, covering 0 to FFFFh without a gap.
  for (unsigned a = 0; a < 0x10000; a += 16) text += hexrec(a, 0, "00112233445566778899AABBCCDDEEFF");
  text += std::string(200000, 'x') + "\n" + hexrec(0, 1, "");
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  // Goes back to the start of the text; C also requires a repositioning or a flush between writing
  // a stream and reading it.
  std::rewind(f);
  HexSource src(f);
  InputDesc d;
  d.name = "file.hex";
  ::testing::internal::CaptureStderr();
  // Called directly and not through load, because ended and records_read are looked at afterwards
  // and load would fill in a copy.
  read_hex(src, d, 0);
  std::fclose(f);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "(947) line 4097 of file.hex is not a record and is ignored (warning)\n");
  EXPECT_TRUE(d.ended);
  EXPECT_EQ(d.records_read, 4097u);
  EXPECT_EQ(cell_at(0xFFFF).data, 0xFF);
  EXPECT_EQ(cell_at(0x8008).data, 0x88);
}

TEST_F(Romweave, HexReaderBadDigitInALongRecord) {
  // 20 bytes 40h..53h from 10h. A bad digit among the first sixteen bytes, after them or in
  // the checksum is reported and read as 0, and the record is still stored.
  const std::string good = ":14001000404142434445464748494A4B4C4D4E4F505152531E\n:00000001FF\n";
  // The position of the damaged digit in the text, and an address with the byte it must hold
  // afterwards.
  struct Case {
    std::size_t at;
    std::uint32_t address;
    std::uint8_t want;
  };
  // Data starts at position 9. Position 16 is the low digit of byte 3, so 43h at 13h becomes 40h.
  // Position 43 is the high digit of byte 17, so 51h at 21h becomes 01h. Position 49 is the first
  // checksum digit, so the data is unharmed and the last byte is still 53h.
  const Case cases[] = {{16, 0x13, 0x40}, {43, 0x21, 0x01}, {49, 0x23, 0x53}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    romweave_reset_for_tests();
    std::string text = good;
    text[c.at] = 'G';
    ::testing::internal::CaptureStderr();
    load(text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "(942) record 1 of mem.hex: hex digit expected\n(636) mem.hex: checksum error in record 1\n");
    EXPECT_EQ(cell_at(c.address).data, c.want);
    EXPECT_EQ(cell_at(0x23).owner, OWN_INPUT);
  }
}

TEST_F(Romweave, BadDigitInEachGroupOfAVeryLongRecord) {
  // 60 bytes 80h..BBh from 100h: the reader decodes sixteen pairs at a time (count, offset
  // and type among them) and the last sixteen over the end; a bad digit in any group is
  // reported, reads as 0, and no group is read past the record.
  std::string data;
  for (unsigned v = 0; v < 60; ++v) {
    char t[4];
    std::snprintf(t, sizeof t, "%02X", 0x80 + v);
    data += t;
  }
  const std::string good = hexrec(0x100, 0, data) + hexrec(0, 1, "");
  // Pairs are counted from the colon: 0 is the count, 1 and 2 the offset, 3 the type, and data
  // starts at pair 4. Pair 63 is thus the last data byte. The chosen bytes have a nonzero low
  // digit, so reading it as 0 does change the sum and the checksum message is certain.
  for (const std::size_t pair : {5u, 17u, 33u, 47u, 50u, 63u}) {
    SCOPED_TRACE(pair);
    romweave_reset_for_tests();
    std::string text = good;
    text[2 + 2 * pair] = 'G';  // the second digit of the pair
    ::testing::internal::CaptureStderr();
    load(text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "(942) record 1 of mem.hex: hex digit expected\n(636) mem.hex: checksum error in record 1\n");
    const unsigned k = unsigned(pair) - 4;
    // Just the low digit is lost: pair 17 is data byte 13, 8Dh, which must read as 80h.
    EXPECT_EQ(cell_at(0x100 + k).data, (0x80 + k) & 0xF0);
    EXPECT_EQ(cell_at(0x100).data, 0x80);
  }
}

TEST_F(Romweave, LongRecordsCarryEveryByteValue) {
  // Every byte value in 40-byte records, which run over block ends: the writer's and the
  // reader's groups of digits and the bytes left after them.
  config().record_length = 40;
  // The 256 bytes give six records of 40 and a last one of 16. The record at 100h lies inside one
  // 64-byte block and the one at 128h runs into the next, so both ways in which write_hex builds a
  // data record are used.
  for (unsigned v = 0; v < 256; ++v) store_byte(std::uint8_t(v), 0x100 + v, OWN_SERIAL);
  std::string want;
  char digits[16];
  for (unsigned a = 0x100; a < 0x200; a += 40) {
    const unsigned n = std::min(40u, 0x200 - a);
    std::snprintf(digits, sizeof digits, ":%02X%04X00", n, a);
    want += digits;
    unsigned sum = n + (a >> 8) + (a & 0xFF);
    for (unsigned v = a - 0x100; v < a - 0x100 + n; ++v) {
      std::snprintf(digits, sizeof digits, "%02X", v);
      want += digits;
      sum += v;
    }
    std::snprintf(digits, sizeof digits, "%02X\n", (0x100 - sum % 0x100) % 0x100);
    want += digits;
  }
  want += ":00000001FF\n";
  EXPECT_EQ(hex_text(), want);

  std::string lower = want;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  // Empties the image before the text is read back, so the cells checked below come from the
  // reader and not from the stores above. Their owner confirms it.
  romweave_reset_for_tests();
  ::testing::internal::CaptureStderr();
  load(lower);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  for (unsigned v = 0; v < 256; ++v) {
    EXPECT_EQ(cell_at(0x100 + v).data, v);
    EXPECT_EQ(cell_at(0x100 + v).owner, OWN_INPUT);
  }
}

TEST_F(Romweave, CkReaderFields) {
  // The unit has to be set before the readers run, because addresses are scaled as they are read:
  // 5FFCh becomes BFF8h, and the end 1FFFh becomes 1FFFh * 2 + 1 = 3FFFh.
  config().unit = 2;
  read_ck("-CK=0-1FFF@5FFC+1234w-2t34w2g-3", false);
  read_ck("-ck=10-20@30W4T0102", true);
  const auto cks = config().ck.items();
  ASSERT_EQ(cks.size(), 2u);
  EXPECT_EQ(cks[0].start, 0u);
  EXPECT_EQ(cks[0].end, 0x3FFFu);
  EXPECT_EQ(cks[0].dest, 0xBFF8u);
  EXPECT_EQ(cks[0].value, 0x1234u);
  EXPECT_EQ(cks[0].width, 2u);
  EXPECT_FALSE(cks[0].big_endian);
  EXPECT_EQ(cks[0].trail_code, 0x34u);
  // The number of trail bytes follows from the digits written, two to a byte: t34 gives one and
  // T0102 gives two.
  EXPECT_EQ(cks[0].trail_count, 1u);
  EXPECT_EQ(cks[0].algorithm, -3);
  EXPECT_TRUE(cks[0].active);
  EXPECT_EQ(cks[1].width, 4u);
  EXPECT_TRUE(cks[1].big_endian);
  EXPECT_EQ(cks[1].trail_count, 2u);
  EXPECT_TRUE(cks[1].forced);
}

// A CRC bit by bit, as its parameters define it: each byte (reflected for a reflected model)
// enters the register at the top; the register is reflected at the end, then XORed.
std::uint32_t crc_reference(const CrcModel& m, std::uint32_t init, const std::uint8_t* p, std::size_t n) {
  auto reflect = [](std::uint32_t v, unsigned bits) {
    std::uint32_t r = 0;
    for (unsigned i = 0; i < bits; ++i) r |= (v >> i & 1) << (bits - 1 - i);
    return r;
  };
  // The arithmetic is in 64 bits because for a 32-bit model the mask is 1 << 32 less one, and that
  // shift would be undefined in a 32-bit type.
  const std::uint64_t mask = (std::uint64_t{1} << m.width) - 1;
  std::uint64_t r = init & mask;
  for (std::size_t i = 0; i < n; ++i) {
    // Aligns the byte with the top of the register, which needs a model at least eight bits wide.
    r ^= std::uint64_t(m.reflected ? reflect(p[i], 8) : p[i]) << (m.width - 8);
    // The top bit is tested before the shift moves it out. The shift binds tighter than the XOR,
    // so the polynomial is applied to the shifted register, and the mask then drops the bit that
    // left it.
    for (int k = 0; k < 8; ++k) r = (r >> (m.width - 1) & 1 ? r << 1 ^ m.poly : r << 1) & mask;
  }
  const std::uint32_t v = m.reflected ? reflect(std::uint32_t(r), m.width) : std::uint32_t(r);
  return (v ^ m.xorout) & std::uint32_t(mask);
}

TEST_F(Romweave, CrcsMatchABitByBitReference) {
  std::vector<std::uint8_t> data(300);
  std::uint32_t x = 12345;
  // A fixed generator that wraps modulo 2^32 supplies the data, so a failure repeats with the same
  // bytes.
  for (auto& b : data) b = std::uint8_t((x = x * 1103515245 + 12345) >> 16);
  const std::string_view check = "123456789";
  for (const CrcModel& m : kCrcModels) {
    SCOPED_TRACE(m.name);
    // The lookup must return the table's own row, which is why addresses are compared.
    EXPECT_EQ(crc_model(m.code), &m);
    Crc c(m, m.init);
    c.update(reinterpret_cast<const std::uint8_t*>(check.data()), check.size());
    // The digits 1 to 9 are the usual check input for CRCs, and the model carries the expected
    // result. This ties the table to a known value, while the reference below shares the table's
    // parameters and could not reveal a wrong one.
    EXPECT_EQ(c.value(), m.check);
    // Every length up to 40 and a long one, fed in two pieces split anywhere (the eight-byte
    // steps and the bytes after them), from the model's initial value and from another.
    for (const std::uint32_t init : {m.init, std::uint32_t{0x1D0F}})
      for (const std::size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 33, 40, 300})
        for (std::size_t split = 0; split <= n; split += n / 5 + 1) {
          // The split moves in steps of n / 5 + 1, where the 1 keeps the step above zero for short
          // lengths: 300 bytes are split at 0, 61, 122, 183 and 244. The result must not depend on
          // the split, so the register has to carry over between updates.
          Crc d(m, init);
          d.update(data.data(), split);
          d.update(data.data() + split, n - split);
          EXPECT_EQ(d.value(), crc_reference(m, init, data.data(), n)) << n << " split " << split;
        }
  }
  EXPECT_EQ(crc_model(4), nullptr);
  EXPECT_EQ(crc_model(-5), nullptr);
}

TEST_F(Romweave, FindReaderFields) {
  read_find("-FIND=C000FFE8MF000F000@1-FFFF/4wt\"ADD Instruction\",REPLACE=5200FFFFMFF00FFFF");
  read_find("-FIND=12@3-8t" + std::string(20, 'x'));
  const auto f = config().find.items();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].width, 4u);
  EXPECT_EQ(f[0].code, 0xC000FFE8u);
  EXPECT_EQ(f[0].mask, 0xF000F000u);
  EXPECT_TRUE(f[0].warn);
  EXPECT_EQ(f[0].align, 4u);
  EXPECT_EQ(f[0].start, 4u);  // rounded up to the alignment
  // The quotes are ordinary characters of the title, so the opening one uses up one of the
  // fifteen.
  EXPECT_EQ(f[0].title, "\"ADD Instructio");  // at most 15 characters
  EXPECT_EQ(f[0].replace_code, 0x5200FFFFu);
  EXPECT_EQ(f[0].replace_mask, 0xFF00FFFFu);
  // A code without a mask gets all 32 bits set, even though this one is a single byte.
  EXPECT_EQ(f[1].mask, 0xFFFFFFFFu);
  EXPECT_FALSE(f[1].warn);  // the 'w' lies in the title
  EXPECT_EQ(f[1].title, std::string(15, 'x'));
  EXPECT_EQ(f[1].replace_mask, 0u);
}

TEST_F(Romweave, FindRoundsItsStartUpToTheAlignment) {
  for (std::uint32_t align : {1u, 2u, 3u, 4u, 8u}) {
    for (std::uint32_t start = 0; start < 20; ++start) {
      // The table holds three descriptors, so without this reset the later reads would find no
      // free slot and item 0 would stay that of the first read.
      config_reset_for_tests();
      char arg[40];
      std::snprintf(arg, sizeof arg, "-FIND=12@%X-FF/%X", unsigned(start), unsigned(align));
      read_find(arg);
      const std::uint64_t got = config().find.items()[0].start;
      EXPECT_EQ(got % align, 0u) << start << " / " << align;
      EXPECT_GE(got, start);
      // Together the three checks allow a single answer, the smallest multiple not below the
      // start: 5 with alignment 4 must give 8. The alignment 3 shows that powers of two are not
      // assumed.
      EXPECT_LT(got, start + align);
    }
  }
}

TEST_F(Romweave, SerialAndStringReaders) {
  read_serial("-SERIAL=FF+1@300-2R3", false);
  read_string("-STRING@3000t0034=a=b", true);
  const SerialDesc& s = config().serial.items()[0];
  EXPECT_EQ(s.value, 0xFFu);
  EXPECT_EQ(s.count, 1u);
  EXPECT_EQ(s.increment, 1u);
  EXPECT_EQ(s.address, 0x300u);
  // The interval is kept unsigned and a negative one wraps, so -2 is stored as FFFFFFFEh.
  EXPECT_EQ(std::int32_t(s.interval), -2);
  EXPECT_EQ(s.repetitions, 3);
  const StringDesc& t = config().strings.items()[0];
  EXPECT_EQ(t.address, 0x3000u);
  // The text begins after the first equals sign, and later ones are part of it.
  EXPECT_EQ(t.text, "a=b");
  EXPECT_EQ(t.trail_code, 0x34u);
  // Leading zeros count: t0034 has the value 34h but stands for two bytes.
  EXPECT_EQ(t.trail_count, 2u);
  EXPECT_TRUE(t.forced);
}

TEST_F(Romweave, WideScansOverASparseImageVisitOnlyBlocks) {
  store_byte(0x12, 0x80000000, OWN_INPUT);
  store_byte(0x34, 0x80000001, OWN_INPUT);
  store_byte(0x01, 0xFFFFFFFF, OWN_INPUT);
  // The ranges here span up to 4 GB while the image holds a few blocks, so a scan that went
  // through each address would show up as a very slow test.
  read_find("-FIND=1234@0-FFFFFFFF,REPLACE=ABCD");
  read_ck("-CK=80000000-FFFFFFFF@10w4", false);
  read_fill("-FILL=EE@0-FFFFFFFF,data");
  run_finds(config(), nullptr);
  // Reserving comes before the fill, so the result's cells at 10h to 13h are already taken. They
  // also count as data for the fill, which therefore completes their sixteen-byte window up to 1Fh
  // and leaves 20h alone.
  reserve_checksums(config());
  run_fills(config());
  ::testing::internal::CaptureStderr();
  compute_checksums(config());
  ::testing::internal::GetCapturedStderr();  // 963 for the unused cells
  EXPECT_EQ(cell_at(0x80000000).data, 0xAB);
  EXPECT_EQ(cell_at(0x80000001).owner, OWN_REPLACED);
  EXPECT_EQ(cell_at(0x80000002).data, 0xEE);
  EXPECT_EQ(cell_at(0x80000010).owner, 0);
  EXPECT_FALSE(find_cell(0x80000040));
  EXPECT_EQ(cell_at(0x14).data, 0xEE);  // the window of the reservation at 10h
  EXPECT_EQ(cell_at(0x20).owner, 0);
  // The fill adds 14 bytes after the two replaced ones at 80000000h and 15 before the one at
  // FFFFFFFFh, which makes the 29. The unused cells in the range add nothing.
  EXPECT_EQ(config().ck.items()[0].value, 0xABu + 0xCDu + 0x01u + 0xEEu * 29);
}

TEST_F(Romweave, WriterEndsRecordsAtGapsBoundariesAndLength) {
  config().record_length = 4;
  // 3Eh to 41h fill one record across the block end at 40h, because touching blocks do not end a
  // record. 42h and 43h stop at the unused 44h. FFFFh and 10000h are neighbours, but the 64 KB
  // boundary separates them and calls for an address record.
  for (std::uint32_t a : {0x3Eu, 0x3Fu, 0x40u, 0x41u, 0x42u, 0x43u, 0x80u, 0xFFFFu, 0x10000u})
    store_byte(std::uint8_t(a), a, OWN_SERIAL);
  EXPECT_EQ(hex_text(),
            ":04003E003E3F4041C0\n:02004200424337\n:0100800080FF\n:01FFFF00FF02\n:020000040001F9\n"
            ":0100000000FF\n:00000001FF\n");
}

TEST_F(Romweave, OptionRowsCompareTheirNamesOverTheirLengths) {
  struct Case {
    const char* word;
    std::string_view row;  // empty: no row, message 168
  };
  const Case cases[] = {
      {"-ck=0-1@2", "-CK"},       {"-C", ""},              {"-SERIA=1@0", "-SERIAL"}, {"-SERI=1@0", ""},
      {"-strin@0=x", "-STRING"},  {"-STRPACK", "-STRPACK"}, {"-STRPAC", ""},          {"-fill=FF@0-1", "-FILL"},
      {"-FI", ""},                {"-find=12@0-1", "-FIND"}, {"-format=INHX8M", "-FORMAT"}, {"-helpx", "-HELP"},
      {"-logfile=x", "-LOGFILE"}, {"-Ox", "-O"},           {"-W5", "-W"},             {"-e", "-E"},
      {"-Map=x.svg", "-MAP="},    {"-addressing=2", "-ADDRESSING"}, {"-", ""},       {"-X", ""},
      {",REPLACE=1", ""},         {"+", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    std::string_view value;
    const Option* o = option_find(kOptions, c.word, value);
    // A row without a handler is treated like no row, so both compare equal to the empty name in
    // the table.
    EXPECT_EQ(o != nullptr && o->handler != nullptr ? o->text : std::string_view(), c.row);
  }
}

TEST_F(Romweave, DriverRunsTheStepsInTheirOrder) {
  // The later serial wins; fill fills around the serials; the checksum sees both.
  std::vector<std::string> args = {"romweave", "-SERIAL=11@0", "-SERIAL=22@0", "-FILL=FF@0-3", "-CK=0-3@4w1", "-O"};
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must not grow or change while argv is in use.
  for (auto& a : args) argv.push_back(a.data());
  ::testing::internal::CaptureStderr();
  const int status = romweave_main(int(argv.size()), argv.data());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "(944) overlap at 0h: byte of Stored serial code kept, byte of Stored serial code refused\n");
  EXPECT_EQ(status, 1);
  // An unforced store keeps the byte already present, so the later option wins by being stored
  // first; the 11h of the first option is then the one refused with 944. That error also makes the
  // status 1.
  EXPECT_EQ(cell_at(0).data, 0x22);
  // 22h + 3 * FFh = 31Fh, and a result one byte wide keeps 1Fh.
  EXPECT_EQ(cell_at(4).data, std::uint8_t(0x22 + 3 * 0xFF));
  EXPECT_EQ(cell_at(4).owner, OWN_CK_RESULT);
}

TEST_F(Romweave, NoMemoryForABlockEndsTheRun) {
  // A fatal message reaches program_exit, which the tests turn into an exception.
  EXPECT_THROW(
      {
        ::testing::internal::CaptureStderr();
        try {
          alert_msg(294u, 132u);
        } catch (...) {
          ::testing::internal::GetCapturedStderr();
          // The capture has to be ended before the exception leaves, or the next test could not
          // start its own. Throwing it again lets EXPECT_THROW see its type.
          throw;
        }
      },
      test::Exit);
}

}  // namespace
