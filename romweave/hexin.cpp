// Intel HEX input. The load address follows the records: 04 sets its upper half, 00 its
// lower half, and every data byte advances all 32 bits, so a record that runs over a 64 KB
// boundary carries the following records into the next segment.
#include "romweave/hexin.h"

#include <array>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ROMWEAVE_SSE2 1
#endif

#include "common/alert.h"
#include "romweave/image.h"
#include "common/msgno.h"
#include "romweave/options.h"
#include "romweave/scan.h"

namespace romweave {
namespace {

constexpr auto npos = std::string_view::npos;

struct State {
  std::array<InputDesc, kMaxInputs> inputs;
  unsigned count = 0;
};
State g;

void usage_input() { usage_error("file.hex"); }

class RecordReader {
 public:
  RecordReader(HexSource& src, InputDesc& d) : src_(src), d_(d) {}
  // Reads one record's hex digit pair. At the end of the source the record is abandoned:
  // the end is reported once and the pairs after it read as 0.
  std::uint8_t byte() { return std::uint8_t(digit() << 4 | digit()); }
  bool at_end() const { return end_; }

 private:
  unsigned digit() {
    if (end_) return 0;
    const int c = src_.get();
    const int v = c == EOF ? -1 : hex_value(char(c));
    if (v >= 0) return unsigned(v);
    alert_msg(MSG_ROMWEAVE_BAD_HEX_DIGIT, d_.record_no, d_.name);
    if (c == EOF) end_ = true;
    return 0;
  }
  HexSource& src_;
  InputDesc& d_;
  bool end_ = false;
};

// One more than the value of a pair of hex digits, indexed by the first character times 256
// plus the second, and 0 when either is not a hex digit: one lookup per byte. Only the pairs
// of digits are set, so that building the table at compile time takes few steps.
constexpr auto kPairValues = [] {
  std::array<std::uint16_t, 65536> t{};
  constexpr std::string_view kDigits = "0123456789ABCDEFabcdef";
  for (const char hi : kDigits)
    for (const char lo : kDigits)
      t[unsigned(hi) << 8 | unsigned(lo)] = std::uint16_t(kHexValues[unsigned(hi)] * 16 + kHexValues[unsigned(lo)] + 1);
  return t;
}();

// The value of the pair of digits at p, or -1.
inline int pair_value(const char* p) {
  return int(kPairValues[unsigned(static_cast<unsigned char>(p[0])) << 8 | static_cast<unsigned char>(p[1])]) - 1;
}

#ifdef ROMWEAVE_SSE2
// Decodes 32 hex digits into 16 bytes and adds them to `sum`; false (with `out` and `sum`
// in any state) when one of the characters is not a hex digit.
bool decode16(const char* p, std::uint8_t* out, unsigned& sum) {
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
  const __m128i bytes = _mm_packus_epi16(a, b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  const __m128i total = _mm_sad_epu8(bytes, _mm_setzero_si128());
  sum += unsigned(_mm_cvtsi128_si32(total) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(total, total)));
  return ok1 && ok2;
}
#endif

// A data record whose characters are all buffered and all hex digits is decoded in one go,
// with the same effect as reading it digit by digit.
bool fast_data_record(HexSource& src, InputDesc& d, std::uint8_t owner) {
  // A digit that is not hex gives a negative value, so OR-ing all values finds one.
  const char* p = src.peek(8);
  if (p == nullptr) return false;
  auto pair = [&p](std::size_t k) { return pair_value(p + k); };
  const int head = pair(0) | pair(2) | pair(4) | pair(6);
  if (head < 0 || pair(6) != 0) return false;
  const unsigned count = unsigned(pair(0));
  const std::size_t need = 8 + 2 * std::size_t{count} + 2;
  p = src.peek(need);
  if (p == nullptr) return false;
  std::uint8_t bytes[256];
  int bad = pair(8 + 2 * count);
  unsigned sum = unsigned(pair(0) + pair(2) + pair(4));
  unsigned i = 0;
#ifdef ROMWEAVE_SSE2
  for (; i + 16 <= count; i += 16)
    if (!decode16(p + 8 + 2 * i, bytes + i, sum)) return false;
#endif
  for (; i < count; ++i) {
    const int v = pair(8 + 2 * i);
    bad |= v;
    bytes[i] = std::uint8_t(v);
    sum += std::uint8_t(v);
  }
  if (bad < 0) return false;
  ++d.record_no;
  d.load = (d.load & 0xFFFF0000u) | unsigned(pair(2) << 8 | pair(4));
  const std::uint64_t last = std::uint64_t{d.load} + count - 1;
  if (count > 0 && d.load >= d.range_start && last <= d.range_end) {
    image_store_run(bytes, count, d.load + std::uint32_t(d.shift), owner);
    d.load += count;
  } else {
    for (unsigned k = 0; k < count; ++k) {
      if (d.load >= d.range_start && d.load <= d.range_end) store_byte(bytes[k], d.load + std::uint32_t(d.shift), owner);
      ++d.load;
    }
  }
  sum += unsigned(pair(8 + 2 * count));
  src.skip(need);
  if ((sum & 0xFF) != 0) alert_msg(MSG_ROMWEAVE_RECORD_CHECKSUM, d.name, d.record_no);
  return true;
}

}  // namespace

bool HexSource::refill() {
  if (file_ == nullptr) return false;
  buffer_.resize(1 << 18);
  size_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  pos_ = 0;
  data_ = buffer_.data();
  return size_ != 0;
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
      while (p < s.size() && hex_value(s[p]) >= 0) ++p;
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

void add_input(std::string_view arg, bool forced) {
  if (g.count == kMaxInputs) {
    alert_msg(MSG_ROMWEAVE_TOO_MANY_INPUTS, kMaxInputs);
    return;
  }
  InputDesc& d = g.inputs[g.count];
  d = InputDesc{};
  d.forced = forced ? kForced : 0;
  parse_input_spec(arg, d, config().unit);
  d.stream = std::fopen(d.name.c_str(), "r");
  if (d.stream == nullptr) {
    alert_msg(MSG_CANT_OPEN, "input", d.name);
    return;  // not reached while 141 is fatal
  }
  legend_set_input(g.count, arg);
  ++g.count;
}

unsigned input_count() { return g.count; }
const InputDesc& input(unsigned index) { return g.inputs[index]; }

void read_hex(HexSource& src, InputDesc& d, unsigned index) {
  const std::uint8_t owner = std::uint8_t((OWN_INPUT + index) | d.forced);
  for (;;) {
    int c;
    do c = src.get();
    while (c != ':' && c != EOF);
    if (c == EOF) {
      alert_msg(MSG_ROMWEAVE_NO_EOF_RECORD, d.name);
      return;
    }
    if (fast_data_record(src, d, owner)) continue;
    RecordReader r(src, d);
    const std::uint8_t count = r.byte();
    ++d.record_no;
    const std::uint8_t hi = r.byte(), lo = r.byte();
    d.load = (d.load & 0xFFFF0000u) | std::uint32_t(hi << 8 | lo);
    const std::uint8_t type = r.byte();
    unsigned sum = count + hi + lo + type;
    if (type == 0) {
      for (unsigned i = 0; i < count && !r.at_end(); ++i) {
        const std::uint8_t b = r.byte();
        if (r.at_end()) break;
        sum += b;
        if (d.load >= d.range_start && d.load <= d.range_end)
          store_byte(b, d.load + std::uint32_t(d.shift), owner);
        ++d.load;
      }
    } else if (type == 4) {
      const std::uint8_t uh = r.byte(), ul = r.byte();
      sum += uh + ul;
      d.load = std::uint32_t(uh << 8 | ul) << 16;
    } else if (type == 1) {
      return;
    } else {
      alert_msg(MSG_ROMWEAVE_RECORD_TYPE, unsigned(type), d.record_no, d.name);
      continue;
    }
    const std::uint8_t check = r.byte();
    if (!r.at_end() && ((sum + check) & 0xFF) != 0) alert_msg(MSG_ROMWEAVE_RECORD_CHECKSUM, d.name, d.record_no);
  }
}

void read_all_inputs() {
  for (unsigned i = 0; i < g.count; ++i) {
    InputDesc& d = g.inputs[i];
    if (d.stream == nullptr) continue;
    HexSource src(d.stream);
    read_hex(src, d, i);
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
