// Intel HEX and S-record input, one record a line. Each record is checked whole (its count
// against the line's length, its type, its checksum) before anything of it is used; a bad
// record is reported and skipped, and reading goes on with the next line. Addresses follow
// the formats: a HEX data record lies at the base of the last 02 or 04 record plus its
// offset, with no carry into the records after it; inside a record the bytes run on in a
// linear address space and wrap at the segment's end after a 02 record.
#include "romweave/hexin.h"

#include <array>
#include <cstring>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ROMWEAVE_SSE2 1
#endif
// For the record decoder, which runs for every record.
#if defined(__GNUC__) || defined(__clang__)
#define ROMWEAVE_ALWAYS_INLINE [[gnu::always_inline]] inline
#elif defined(_MSC_VER)
#define ROMWEAVE_ALWAYS_INLINE __forceinline
#else
#define ROMWEAVE_ALWAYS_INLINE inline
#endif

#include "common/alert.h"
#include "common/msgno.h"
#include "common/outfile.h"
#include "common/text.h"
#include "romweave/image.h"
#include "romweave/options.h"
#include "romweave/scan.h"

namespace romweave {
namespace {

constexpr auto npos = std::string_view::npos;
constexpr std::size_t kBuffer = std::size_t{1} << 18;
// A record line is at most some 520 characters; of a longer line only this much is kept,
// which is enough to tell what is wrong with it.
constexpr std::size_t kLongLine = std::size_t{1} << 16;

struct State {
  std::array<InputDesc, kMaxInputs> inputs;
  unsigned count = 0;
  StartAddress start;
  std::string start_name;
};
State g;

void usage_input() { usage_error("file.hex"); }

// The value of the pair of digits at p, or -1. Two lookups in a table of 256 entries, which
// stays in the first-level cache.
inline int pair_value(const char* p) {
  const int hi = text::hex_digit(p[0]), lo = text::hex_digit(p[1]);
  return (hi | lo) < 0 ? -1 : hi << 4 | lo;
}

// A pair with a character that is not a hex digit: that character reads as 0.
std::uint8_t lenient_pair(const char* p) {
  const int hi = text::hex_digit(p[0]), lo = text::hex_digit(p[1]);
  return std::uint8_t((hi < 0 ? 0 : hi) << 4 | (lo < 0 ? 0 : lo));
}

#ifdef ROMWEAVE_SSE2
// Decodes 32 hex digits into 16 bytes and adds those that `keep` selects (all by default)
// to `sum`; false (with `sum` unchanged and `out` in any state) when one of the characters
// is not a hex digit.
ROMWEAVE_ALWAYS_INLINE bool decode16(const char* p, std::uint8_t* out, unsigned& sum,
                                     __m128i keep = _mm_set1_epi8(char(0xFF))) {
  // x < n for unsigned bytes, through a signed compare of both moved down by 128.
  const __m128i bias = _mm_set1_epi8(char(0x80));
  auto below = [&bias](__m128i x, char n) {
    return _mm_cmplt_epi8(_mm_xor_si128(x, bias), _mm_set1_epi8(char(n ^ 0x80)));
  };
  auto values = [&](__m128i c, bool& ok) {
    const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i is_digit = below(digit, 10), is_letter = below(letter, 6);
    ok = _mm_movemask_epi8(_mm_or_si128(is_digit, is_letter)) == 0xFFFF;
    const __m128i v = _mm_or_si128(_mm_and_si128(is_digit, digit),
                                   _mm_and_si128(is_letter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
    // Each 16-bit lane holds a pair, its first digit in the low byte: high nibble first.
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), 4), _mm_srli_epi16(v, 8));
  };
  bool ok1 = false, ok2 = false;
  const __m128i a = values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), ok1);
  const __m128i b = values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), ok2);
  if (!(ok1 && ok2)) return false;
  const __m128i bytes = _mm_packus_epi16(a, b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  const __m128i total = _mm_sad_epu8(_mm_and_si128(bytes, keep), _mm_setzero_si128());
  sum += unsigned(_mm_cvtsi128_si32(total) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(total, total)));
  return true;
}

// Loaded from kLast + n: the last n of sixteen lanes set.
alignas(16) constexpr std::uint8_t kLast[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                                0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
#endif

// Decodes n digit pairs from p into `out` and returns the sum of the bytes. A character that
// is not a hex digit reads as 0 and clears `ok`.
ROMWEAVE_ALWAYS_INLINE unsigned decode(const char* p, std::size_t n, std::uint8_t* out, bool& ok) {
  unsigned sum = 0;
  std::size_t i = 0;
#ifdef ROMWEAVE_SSE2
  for (; i + 16 <= n; i += 16)
    if (!decode16(p + 2 * i, out + i, sum)) break;
  // The last bytes of a record of 16 or more: sixteen more decoded over the end, of which
  // those not decoded yet are added to the sum (when every group before them was good).
  if (i >= 16 && i < n && n - i < 16) {
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLast + (n - i)));
    if (decode16(p + 2 * (n - 16), out + n - 16, sum, keep)) return sum;
  }
#endif
  for (; i < n; ++i) {
    int v = pair_value(p + 2 * i);
    if (v < 0) {
      ok = false;
      v = lenient_pair(p + 2 * i);
    }
    out[i] = std::uint8_t(v);
    sum += out[i];
  }
  return sum;
}

// Stores `count` bytes that lie at consecutive addresses from `address` (modulo 2^32),
// those whose address is inside the input's range, moved by its shift.
void store_data(const InputDesc& d, std::uint32_t address, const std::uint8_t* bytes, unsigned count,
                std::uint8_t owner) {
  if (count == 0) return;
  const std::uint64_t last = std::uint64_t{address} + count - 1;
  if (last <= 0xFFFFFFFFu && address >= d.range_start && last <= d.range_end) {
    image_store_run(bytes, count, address + std::uint32_t(d.shift), owner);
    return;
  }
  for (unsigned k = 0; k < count; ++k) {
    const std::uint32_t a = address + k;
    if (a >= d.range_start && a <= d.range_end) store_byte(bytes[k], a + std::uint32_t(d.shift), owner);
  }
}

// A start address record. The input's shift moves it as it moves the data; a moved
// segment:offset start is kept as a linear one.
void take_start(InputDesc& d, std::uint8_t type, std::uint32_t cs_ip, std::uint32_t linear) {
  StartAddress s{true, type, cs_ip, linear + std::uint32_t(d.shift)};
  if (d.shift != 0 && type == 3) s.type = 5;
  d.start = s;
  if (!g.start.set) {
    g.start = s;
    g.start_name = d.name;
  } else if (g.start.linear != s.linear) {
    alert_msg(MSG_ROMWEAVE_START_DIFFERS, s.linear, d.name, g.start.linear, g.start_name);
  }
}

// Whether the `digits` characters of a record line after its start hold exactly `bytes`
// digit pairs; a shorter line (942) or a longer one (946) is reported.
bool record_length_fits(const InputDesc& d, std::size_t digits, std::size_t bytes) {
  if (digits < 2 * bytes) {
    alert_msg(MSG_ROMWEAVE_BAD_HEX_DIGIT, d.record_no, d.name);
    return false;
  }
  if (digits > 2 * bytes) {
    alert_msg(MSG_ROMWEAVE_TEXT_AFTER_RECORD, d.record_no, d.name);
    return false;
  }
  return true;
}

// The count pair at p (`digits` characters are there). -1 (reported) when it is missing.
int count_pair(const InputDesc& d, const char* p, std::size_t digits, bool& ok) {
  if (digits < 2) {
    alert_msg(MSG_ROMWEAVE_BAD_HEX_DIGIT, d.record_no, d.name);
    return -1;
  }
  int v = pair_value(p);
  if (v < 0) {
    ok = false;
    v = lenient_pair(p);
  }
  return v;
}

// One Intel HEX record line (it begins with ':').
void hex_record(std::string_view line, InputDesc& d, std::uint8_t owner) {
  ++d.record_no;
  const char* p = line.data() + 1;
  const std::size_t digits = line.size() - 1;
  bool ok = true;
  const int count = count_pair(d, p, digits, ok);
  if (count < 0 || !record_length_fits(d, digits, std::size_t(count) + 5)) return;
  std::uint8_t bytes[260];  // count, offset (2), type, data, checksum
  const unsigned sum = decode(p, std::size_t(count) + 5, bytes, ok);
  if (!ok) alert_msg(MSG_ROMWEAVE_BAD_HEX_DIGIT, d.record_no, d.name);
  const unsigned type = bytes[3];
  const std::uint32_t offset = std::uint32_t(bytes[1] << 8 | bytes[2]);
  const std::uint8_t* data = bytes + 4;
  constexpr int kCounts[6] = {-1, 0, 2, 4, 2, 4};
  if (type > 5) {
    alert_msg(MSG_ROMWEAVE_RECORD_TYPE, type, d.record_no, d.name);
    return;
  }
  if (type != 0 && count != kCounts[type]) {
    alert_msg(MSG_ROMWEAVE_BAD_COUNT, d.record_no, d.name);
    return;
  }
  ++d.records_read;
  d.types_seen = std::uint16_t(d.types_seen | 1u << type);
  const std::uint32_t value = std::uint32_t(data[0]) << 8 | data[1];
  switch (type) {
    case 0:
      if (d.segmented && offset + unsigned(count) > 0x10000) {
        const unsigned first = 0x10000 - offset;
        store_data(d, d.base + offset, data, first, owner);
        store_data(d, d.base, data + first, unsigned(count) - first, owner);
      } else {
        store_data(d, d.base + offset, data, unsigned(count), owner);
      }
      break;
    case 1:
      d.ended = true;
      break;
    case 2:
      d.base = value << 4;
      d.segmented = true;
      break;
    case 3: {
      const std::uint32_t cs_ip = value << 16 | std::uint32_t(data[2]) << 8 | data[3];
      take_start(d, 3, cs_ip, (cs_ip >> 16 << 4) + (cs_ip & 0xFFFF));
      break;
    }
    case 4:
      d.base = value << 16;
      d.segmented = false;
      break;
    case 5: {
      const std::uint32_t linear = value << 16 | std::uint32_t(data[2]) << 8 | data[3];
      take_start(d, 5, linear, linear);
      break;
    }
  }
  if ((sum & 0xFF) != 0) alert_msg(MSG_ROMWEAVE_RECORD_CHECKSUM, d.name, d.record_no);
}

// The usual record, a data record of sixteen bytes: when its digits, type and checksum are
// good and it needs no wrap, it is stored here in one pass; otherwise nothing is done and
// false leaves it to hex_record. `line` holds the 43 characters of such a record.
bool data16_record(std::string_view line, InputDesc& d, std::uint8_t owner) {
  std::uint8_t bytes[21];  // count, offset (2), type, sixteen bytes of data, checksum
  bool ok = true;
  const unsigned sum = decode(line.data() + 1, sizeof bytes, bytes, ok);
  const std::uint32_t offset = std::uint32_t(bytes[1] << 8 | bytes[2]);
  if (!ok || bytes[3] != 0 || (sum & 0xFF) != 0 || (d.segmented && offset > 0x10000 - 16)) return false;
  ++d.record_no;
  ++d.records_read;
  d.types_seen = std::uint16_t(d.types_seen | 1u);
  store_data(d, d.base + offset, bytes + 4, 16, owner);
  return true;
}

// One S-record line (it begins with 'S'). The count covers address, data and checksum;
// the checksum is the ones' complement of the sum of the count, address and data bytes.
void srec_record(std::string_view line, InputDesc& d, std::uint8_t owner) {
  ++d.record_no;
  const char t = line.size() > 1 ? line[1] : '\0';
  if (t < '0' || t > '9' || t == '4') {
    alert_msg(MSG_ROMWEAVE_SRECORD_TYPE, line.substr(0, 2), d.record_no, d.name);
    return;
  }
  const unsigned type = unsigned(t - '0');
  constexpr unsigned kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
  const unsigned width = kAddressBytes[type];
  const char* p = line.data() + 2;
  const std::size_t digits = line.size() - 2;
  bool ok = true;
  const int count = count_pair(d, p, digits, ok);
  if (count < 0 || !record_length_fits(d, digits, std::size_t(count) + 1)) return;
  std::uint8_t bytes[260];  // count, address, data, checksum
  const unsigned sum = decode(p, std::size_t(count) + 1, bytes, ok);
  if (!ok) alert_msg(MSG_ROMWEAVE_BAD_HEX_DIGIT, d.record_no, d.name);
  const bool data_record = type >= 1 && type <= 3;
  if (unsigned(count) < width + 1 || (type >= 5 && unsigned(count) != width + 1)) {
    alert_msg(MSG_ROMWEAVE_BAD_COUNT, d.record_no, d.name);
    return;
  }
  ++d.records_read;
  d.types_seen = std::uint16_t(d.types_seen | 1u << type);
  std::uint32_t address = 0;
  for (unsigned k = 0; k < width; ++k) address = address << 8 | bytes[1 + k];
  if (data_record) {
    ++d.data_records;
    store_data(d, address, bytes + 1 + width, unsigned(count) - width - 1, owner);
  } else if (type == 5 || type == 6) {
    // The records counted are those before this one.
    if (address != d.data_records) alert_msg(MSG_ROMWEAVE_RECORD_COUNT, d.record_no, d.name, address, d.data_records);
  } else if (type >= 7) {
    take_start(d, std::uint8_t(type), address, address);
    d.ended = true;
  }
  if ((sum & 0xFF) != 0xFF) alert_msg(MSG_ROMWEAVE_RECORD_CHECKSUM, d.name, d.record_no);
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool HexSource::refill() {
  if (file_ == nullptr) {
    at_eof_ = true;
    return false;
  }
  const std::size_t keep = size_ - pos_;
  std::unique_ptr<char[]>& buffer = *buffer_;
  if (!buffer) buffer.reset(new char[kBuffer]);
  if (keep != 0) std::memmove(buffer.get(), data_ + pos_, keep);
  data_ = buffer.get();
  pos_ = 0;
  // Whole pages at a time: stdio then reads them straight into the buffer in one call.
  const std::size_t room = (kBuffer - keep) & ~std::size_t{4095};
  const std::size_t got = std::fread(buffer.get() + keep, 1, room, file_);
  size_ = keep + got;
  if (got < room) {
    at_eof_ = true;
    if (std::ferror(file_)) failed_ = true;
  }
  return got != 0;
}

bool HexSource::line(std::string_view& out) {
  for (;;) {
    const char* start = data_ + pos_;
    const std::size_t avail = size_ - pos_;
    const char* nl = avail != 0 ? static_cast<const char*>(std::memchr(start, '\n', avail)) : nullptr;
    if (skipping_) {
      if (nl != nullptr) {
        pos_ += std::size_t(nl - start) + 1;
        skipping_ = false;
        continue;
      }
      pos_ = size_;
      if (at_eof_) return false;
      refill();
      continue;
    }
    std::size_t n = 0;
    if (nl != nullptr) {
      n = std::size_t(nl - start);
      pos_ += n + 1;
    } else if (avail >= kLongLine) {
      // A line too long to be a record: what follows up to its end is dropped.
      n = kLongLine;
      pos_ += n;
      skipping_ = true;
    } else if (at_eof_) {
      if (avail == 0) return false;
      n = avail;
      pos_ = size_;
    } else {
      refill();
      continue;
    }
    if (n > kLongLine) n = kLongLine;
    if (n > 0 && start[n - 1] == '\r') --n;
    out = {start, n};
    return true;
  }
}

void parse_input_spec(std::string_view s, InputDesc& d, std::uint32_t unit) {
  const std::size_t comma = s.find(',');
  if (comma == npos) {
    d.name = std::string(s);
    return;
  }
  d.name = std::string(s.substr(comma + 1));
  const std::string_view head = s.substr(0, comma);
  if (const std::size_t sp = find_either(head, 's', 'S'); sp != npos) {
    std::uint64_t v = 0;
    if (!scan_hex(s, sp + 1, v)) {
      usage_input();
    } else {
      d.shift = std::int32_t(std::uint32_t(v) * unit);
      std::size_t p = sp + 2;
      while (p < s.size() && text::hex_digit(s[p]) >= 0) ++p;
      if (p >= s.size() || (s[p] != ',' && s[p] != 'r' && s[p] != 'R')) usage_input();
    }
  }
  if (const std::size_t rp = find_either(head, 'r', 'R'); rp != npos) {
    std::size_t p = 0;
    d.range_start = read_hex_digits(s, rp + 1, &p) * unit;
    if (p >= s.size() || s[p] != '-') usage_input();
    const std::uint32_t end = read_hex_digits(s, p + 1, &p);
    d.range_end = end == 0 ? 0xFFFFFFFFu : end * unit + unit - 1;
    if (p >= s.size() || (s[p] != ',' && s[p] != 's' && s[p] != 'S')) usage_input();
  }
}

void add_input(std::string_view arg, bool forced, std::uint32_t unit) {
  if (g.count == kMaxInputs) {
    alert_msg(MSG_ROMWEAVE_TOO_MANY_INPUTS, kMaxInputs);
    return;
  }
  InputDesc& d = g.inputs[g.count];
  d = InputDesc{};
  d.forced = forced ? kForced : 0;
  parse_input_spec(arg, d, unit);
  d.stream = open_input(d.name.c_str(), false);
  if (d.stream == nullptr) {
    alert_fatal(MSG_CANT_OPEN, "input", d.name);
  }
  legend_set_input(g.count, arg);
  ++g.count;
}

unsigned input_count() { return g.count; }
const InputDesc& input(unsigned index) { return g.inputs[index]; }
const StartAddress& kept_start() { return g.start; }
const std::string& kept_start_name() { return g.start_name; }

void read_hex(HexSource& src, InputDesc& d, unsigned index) {
  const std::uint8_t owner = std::uint8_t((OWN_INPUT + index) | d.forced);
  std::string_view line;
  while (!d.ended) {
    // Most lines of a HEX file are records as long as their counts say.
    if (const char* p = d.format == InputFormat::hex ? src.peek(3) : nullptr; p != nullptr && p[0] == ':') {
      const int count = pair_value(p + 1);
      if (count >= 0 && src.line_of(11 + 2 * std::size_t(count), line)) {
        ++d.line_no;
        if (count != 16 || !data16_record(line, d, owner)) hex_record(line, d, owner);
        continue;
      }
    }
    if (!src.line(line)) break;
    ++d.line_no;
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (line.empty()) continue;
    const char c = line[0];
    if (d.format == InputFormat::none && (c == ':' || c == 'S'))
      d.format = c == ':' ? InputFormat::hex : InputFormat::srec;
    if (c == ':' && d.format == InputFormat::hex)
      hex_record(line, d, owner);
    else if (c == 'S' && d.format == InputFormat::srec)
      srec_record(line, d, owner);
    else
      alert_msg(MSG_ROMWEAVE_NOT_A_RECORD, d.line_no, d.name);
  }
  if (src.read_failed()) alert_fatal(MSG_READ_FAILED, d.name);
  if (d.records_read == 0)
    alert_msg(MSG_ROMWEAVE_NO_RECORDS, d.name);
  else if (!d.ended)
    alert_msg(MSG_ROMWEAVE_NO_EOF_RECORD, d.name);
}

void read_all_inputs() {
  std::unique_ptr<char[]> buffer;
  for (unsigned i = 0; i < g.count; ++i) {
    InputDesc& d = g.inputs[i];
    if (d.stream == nullptr) continue;
    {
      HexSource src(d.stream, buffer);
      read_hex(src, d, i);
    }
    std::fclose(d.stream);
    d.stream = nullptr;
  }
}

void inputs_close_all() {
  for (unsigned i = 0; i < g.count; ++i)
    if (g.inputs[i].stream != nullptr) {
      std::fclose(g.inputs[i].stream);
      g.inputs[i].stream = nullptr;
    }
}

void inputs_reset_for_tests() {
  inputs_close_all();
  g = State{};
}

}  // namespace romweave
