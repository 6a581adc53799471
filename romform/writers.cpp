// ROM image writers: the shared walk over the pages, Intel HEX, Motorola S-records, the
// two Tektronix formats, the plain and headed binary images and the CRC loader file.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "common/alert.h"
#include "common/osdep.h"
#include "romform/image.h"
#include "romform/load.h"
#include "romform/settings.h"
#include "romform/writers.h"

namespace romform {

OutFile g_out;

std::time_t run_time() {
  if (const char* e = std::getenv("SOURCE_DATE_EPOCH"); e && *e) {
    char* end = nullptr;
    const long long v = std::strtoll(e, &end, 10);
    if (end && *end == 0 && v >= 0) return static_cast<std::time_t>(v);
  }
  return std::time(nullptr);
}

void walk_image(std::uint32_t limit, bool skip_absent, RecordFn emit) {
  if (g_set.rec_len != 0 && g_set.rec_len < limit) limit = g_set.rec_len;
  const std::uint32_t m = g_set.rec_align;
  // A record's count is one byte: where raising a full record to the alignment would pass
  // 255 bytes (the loader file's limit), the limit goes down to a multiple of the alignment.
  if (m && limit <= 255 && limit > 256 - m) limit -= limit % m;
  std::uint8_t buf[image::kPageSize + 32];
  const auto pages = image::in_address_order();
  for (std::size_t idx = 0; idx < pages.size(); ++idx) {
    if (!pages[idx]->has_data()) continue;
    // The page stays in memory for its whole walk: the writers never touch the image, and
    // only the last record of a page makes another page (the next one) current.
    image::Page* const p = image::current(pages[idx]->number);
    const std::uint8_t* const d = p->data();
    const std::uint8_t* const f = p->flags();
    const std::uint64_t base = p->base(), page_end = base + image::kPageSize;
    std::uint64_t addr = p->low;
    if (m) addr -= addr % m;
    std::uint64_t left = p->high - addr;
    std::uint64_t run_end = 0;  // end of the run of present bytes that holds addr
    while (left > 0) {
      if (skip_absent && addr >= run_end) {
        while (left > 0 && addr < page_end && !f[addr - base]) ++addr, --left;
        if (left == 0) break;
        const void* gap = std::memchr(f + (addr - base), 0, page_end - addr);
        run_end = gap ? base + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(gap) - f) : page_end;
      }
      std::uint64_t size = std::min<std::uint64_t>(limit, left);
      if (skip_absent) size = std::min(size, run_end - addr);
      if (m && size % m) {
        size += m - size % m;
        if (size > left) left = size;
      }
      const std::uint8_t* rec = d + (addr - base);
      const std::uint64_t in_page = std::min<std::uint64_t>(size, page_end - addr);
      if (in_page < size) {
        // Bytes past the page's end come from the next page when it holds them.
        std::memcpy(buf, rec, in_page);
        image::Page* q = idx + 1 < pages.size() ? image::current(pages[idx + 1]->number) : nullptr;
        for (std::uint64_t i = in_page; i < size; ++i) {
          const std::uint64_t a = addr + i;
          if (q && q->low <= a && a < q->base() + image::kPageSize) {
            buf[i] = q->data()[a - q->base()];
            q->flags()[a - q->base()] = 0;
            image::mark_changed(q);
          } else {
            buf[i] = 0xFF;
          }
        }
        rec = buf;
      }
      emit(static_cast<std::uint32_t>(addr), rec, static_cast<std::uint32_t>(size));
      addr += size;
      left -= size;
    }
  }
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// One text line under construction.
struct Line {
  char s[1200];
  std::size_t n = 0;
  void ch(char c) { s[n++] = c; }
  void str(std::string_view t) {
    std::memcpy(s + n, t.data(), t.size());
    n += t.size();
  }
  void byte(std::uint32_t b) {
    s[n++] = kHex[(b >> 4) & 0xF];
    s[n++] = kHex[b & 0xF];
  }
  void word(std::uint32_t w) {
    byte(w >> 8);
    byte(w);
  }
  void end() {
    s[n++] = '\n';
    g_out.write(s, n);
    n = 0;
  }
};

// ---- Intel HEX ----

struct HexState {
  std::uint32_t announced = 0;
  bool linear = false;
};
HexState hx;

void hex_ext(unsigned type, std::uint32_t value) {
  Line l;
  l.str(":020000");
  l.byte(type);
  l.word(value);
  l.byte(0x100 - ((2 + type + (value >> 8) + value) & 0xFF));
  l.end();
}

// Two digits per byte value, for the data records that make up nearly all of a file.
struct HexPairs {
  char d[512];
  constexpr HexPairs() : d() {
    for (unsigned i = 0; i < 256; ++i) {
      d[2 * i] = kHex[i >> 4];
      d[2 * i + 1] = kHex[i & 0xF];
    }
  }
};
constexpr HexPairs kPairs;

inline char* put_byte(char* o, unsigned b) {
  std::memcpy(o, kPairs.d + 2 * (b & 0xFF), 2);
  return o + 2;
}

// Eight data bytes at a time: each byte is spread to a 16-bit lane, whose two nibbles become
// two upper-case digits in output order; the lanes also add up the bytes' sum.
inline std::uint64_t spread_bytes(std::uint32_t x) {  // byte i of x goes to byte 2i
  std::uint64_t t = x;
  t = (t | t << 16) & 0x0000FFFF0000FFFFull;
  return (t | t << 8) & 0x00FF00FF00FF00FFull;
}
inline std::uint64_t lane_digits(std::uint64_t s) {
  const std::uint64_t n = (s >> 4 & 0x000F000F000F000Full) | (s & 0x000F000F000F000Full) << 8;
  const std::uint64_t letter = ((n + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  return n + 0x3030303030303030ull + letter * 7;
}
inline void store_digits(char* o, std::uint64_t v) {  // byte 0 of v first
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(o, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) o[i] = static_cast<char>(v >> (8 * i));
  }
}

// Writes the digits of n data bytes and returns the sum of the bytes. The 16-bit lanes of
// the sum hold 128 rounds, more than the 1024 bytes of the longest record.
inline unsigned put_bytes(char*& out, const std::uint8_t* d, std::uint32_t n) {
  char* o = out;
  std::uint64_t lanes = 0;
  std::uint32_t i = 0;
  unsigned wide_sum = 0;
#if defined(__SSE2__) || defined(_M_X64)
  // Sixteen bytes at a time: the two nibbles of each byte are interleaved into 32 digits,
  // and the byte sum comes from the sum of absolute differences against zero.
  {
    const __m128i low4 = _mm_set1_epi8(0x0F), nine = _mm_set1_epi8(9), zero_char = _mm_set1_epi8('0'),
                  letter_gap = _mm_set1_epi8('A' - '0' - 10), zero = _mm_setzero_si128();
    __m128i sums = zero;
    for (; i + 16 <= n; i += 16, o += 32) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
      sums = _mm_add_epi64(sums, _mm_sad_epu8(v, zero));
      const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
      const __m128i lo = _mm_and_si128(v, low4);
      __m128i first = _mm_unpacklo_epi8(hi, lo), second = _mm_unpackhi_epi8(hi, lo);
      first = _mm_add_epi8(_mm_add_epi8(first, zero_char), _mm_and_si128(_mm_cmpgt_epi8(first, nine), letter_gap));
      second = _mm_add_epi8(_mm_add_epi8(second, zero_char), _mm_and_si128(_mm_cmpgt_epi8(second, nine), letter_gap));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), first);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), second);
    }
    wide_sum = static_cast<unsigned>(_mm_cvtsi128_si32(sums)) + static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; i + 8 <= n; i += 8, o += 16) {
    std::uint64_t w = 0;  // byte 0 lowest
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&w, d + i, 8);
    } else {
      for (int k = 7; k >= 0; --k) w = w << 8 | d[i + k];
    }
    const std::uint64_t a = spread_bytes(static_cast<std::uint32_t>(w));
    const std::uint64_t b = spread_bytes(static_cast<std::uint32_t>(w >> 32));
    lanes += a + b;
    store_digits(o, lane_digits(a));
    store_digits(o + 8, lane_digits(b));
  }
  const std::uint64_t pairs = (lanes & 0x0000FFFF0000FFFFull) + (lanes >> 16 & 0x0000FFFF0000FFFFull);
  unsigned sum = wide_sum + static_cast<unsigned>(pairs + (pairs >> 32));
  for (; i < n; ++i, o += 2) {
    std::memcpy(o, kPairs.d + 2 * d[i], 2);
    sum += d[i];
  }
  out = o;
  return sum;
}

void hex_record(std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
  const std::uint32_t upper = address & 0xFFFF0000u;
  if (upper != hx.announced) {
    if (hx.linear)
      hex_ext(4, upper >> 16);
    else
      hex_ext(2, (upper >> 4) & 0xFFFF);
    hx.announced = upper;
  }
  char* const start = reinterpret_cast<char*>(g_out.room(2 * n + 12));
  char* o = start;
  unsigned sum = n + (address >> 8) + address;
  *o++ = ':';
  o = put_byte(o, n);
  o = put_byte(o, address >> 8);
  o = put_byte(o, address);
  *o++ = '0';
  *o++ = '0';
  sum += put_bytes(o, data, n);
  o = put_byte(o, 0x100 - (sum & 0xFF));
  *o++ = '\n';
  g_out.advance(static_cast<std::size_t>(o - start));
}

}  // namespace

void write_intel_hex() {
  hx = HexState{};
  // A segment value cannot reach 1 MB and more: such an image is written with linear
  // address records, as with -I.
  hx.linear = g_set.linear || image::high_water() > 0x100000;
  walk_image(32, true, hex_record);
  const std::uint32_t s = g_set.start_segment;
  if (s * 16 != hx.announced) {
    if (hx.linear && s == 0) {
      g_out.write(":020000040000FA\n");
    } else {
      hx.announced = s * 16;
      hex_ext(2, s & 0xFFFF);
    }
  }
  Line l;
  const std::uint32_t a = g_set.start & 0xFFFF;
  l.str(":00");
  l.word(a);
  l.str("01");
  l.byte(0x100 - ((1 + (a >> 8) + a) & 0xFF));
  l.end();
}

// ---- Motorola S-records ----

namespace {

void srec(char type, unsigned addr_bytes, std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
  char* const start = reinterpret_cast<char*>(g_out.room(2 * n + 16));
  char* o = start;
  *o++ = 'S';
  *o++ = type;
  const std::uint32_t count = n + addr_bytes + 1;
  o = put_byte(o, count);
  unsigned sum = count;
  for (int i = static_cast<int>(addr_bytes) - 1; i >= 0; --i) {
    const std::uint32_t b = (address >> (8 * i)) & 0xFF;
    o = put_byte(o, b);
    sum += b;
  }
  sum += put_bytes(o, data, n);
  o = put_byte(o, ~sum & 0xFF);
  *o++ = '\n';
  g_out.advance(static_cast<std::size_t>(o - start));
}

void srec_data(std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
  if (address <= 0xFFFF)
    srec('1', 2, address, data, n);
  else if (address <= 0xFFFFFF)
    srec('2', 3, address, data, n);
  else
    srec('3', 4, address, data, n);
}

}  // namespace

void write_srecords() {
  const std::string& name = g_set.input;
  const std::size_t n = std::min<std::size_t>(name.size(), 252);
  srec('0', 2, 0, reinterpret_cast<const std::uint8_t*>(name.data()), static_cast<std::uint32_t>(n));
  walk_image(32, true, srec_data);
  const std::uint32_t a = g_set.start;
  if (a <= 0xFFFF)
    srec('9', 2, a, nullptr, 0);
  else if (a <= 0xFFFFFF)
    srec('8', 3, a, nullptr, 0);
  else
    srec('7', 4, a, nullptr, 0);
}

// ---- Tektronix ----

namespace {

unsigned nibble_sum(std::uint32_t v, int digits) {
  unsigned s = 0;
  for (int i = 0; i < digits; ++i) s += (v >> (4 * i)) & 0xF;
  return s;
}

void tek_record(std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
  Line l;
  const std::uint32_t a = address & 0xFFFF;
  l.ch('/');
  l.word(a);
  l.byte(n);
  l.byte(nibble_sum(a, 4) + nibble_sum(n, 2));
  unsigned s = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    l.byte(data[i]);
    s += nibble_sum(data[i], 2);
  }
  l.byte(s);
  l.end();
}

}  // namespace

void write_tek() {
  walk_image(30, true, tek_record);
  Line l;
  const std::uint32_t a = g_set.start & 0xFFFF;
  l.ch('/');
  l.word(a);
  l.str("00");
  l.byte(nibble_sum(a, 4));
  l.end();
}

// ---- extended Tektronix ----

int tek_char_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 40;
  switch (c) {
    case '$': return 36;
    case '%': return 37;
    case '.': return 38;
    case '_': return 39;
    default: return -1;
  }
}

std::uint8_t tek_ext_checksum(std::string_view len_type, std::string_view body) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < len_type.size(); ++i) {
    const char c = len_type[i];
    const int v = tek_char_value(c);
    // The length digits are hexadecimal; the type must be a decimal digit.
    if (v < 0 || (i == 2 && !(c >= '0' && c <= '9'))) {
      alert_msg(MSG_BAD_TEK_CHAR, c);
      if (v < 0) continue;
    }
    sum += static_cast<unsigned>(v);
  }
  for (char c : body) {
    const int v = tek_char_value(c);
    if (v < 0)
      alert_msg(MSG_BAD_TEK_CHAR, c);
    else
      sum += static_cast<unsigned>(v);
  }
  return static_cast<std::uint8_t>(sum);
}

namespace {

void tek_ext_record(char type, std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
  Line body;
  if (address <= 0xFFFF) {
    body.ch('4');
    body.word(address);
  } else {
    body.ch('8');
    body.word(address >> 16);
    body.word(address);
  }
  for (std::uint32_t i = 0; i < n; ++i) body.byte(data[i]);
  Line head;
  head.byte(static_cast<std::uint32_t>(body.n + 5));
  head.ch(type);
  const std::uint8_t sum = tek_ext_checksum({head.s, head.n}, {body.s, body.n});
  Line l;
  l.ch('%');
  l.str({head.s, head.n});
  l.byte(sum);
  l.str({body.s, body.n});
  l.end();
}

void tek_ext_data(std::uint32_t address, const std::uint8_t* data, std::uint32_t n) { tek_ext_record('6', address, data, n); }

}  // namespace

void write_tek_ext() {
  walk_image(30, true, tek_ext_data);
  tek_ext_record('8', g_set.start, nullptr, 0);
  // The extended Tektronix end record is followed by an empty line, as loaders of that
  // format have always been given it.
  g_out.write("\n");
}

// ---- binary placement ----

std::uint8_t gap_fill_byte(std::uint32_t a) {
  const std::uint32_t f = g_set.fill;
  std::uint32_t v = f >> (8 * (g_order.o32[a % 4] & 3u));
  if (v == 0) v = f >> (8 * (g_order.o16[a % 2] & 1u));
  if (v == 0) v = f;
  return static_cast<std::uint8_t>(v);
}

namespace {

struct Placement {
  std::int64_t base = 0;
  std::uint64_t prev_end = 0;
};
Placement pl;

void fill_gap(std::uint64_t from, std::uint64_t to) {
  if (static_cast<std::int64_t>(from) < pl.base) from = static_cast<std::uint64_t>(pl.base);
  if (from >= to) return;
  g_out.seek(static_cast<std::uint64_t>(static_cast<std::int64_t>(from) - pl.base));
  std::uint8_t buf[4096];
  while (from < to) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, to - from));
    for (std::size_t i = 0; i < k; ++i) buf[i] = gap_fill_byte(static_cast<std::uint32_t>(from + i));
    g_out.write(buf, k);
    from += k;
  }
}

void binary_record(std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
  if (address > pl.prev_end) fill_gap(pl.prev_end, address);
  std::int64_t off = static_cast<std::int64_t>(address) - pl.base;
  // Bytes below the image base have no place in the file.
  if (off < 0) {
    const std::uint32_t skip = static_cast<std::uint32_t>(std::min<std::int64_t>(-off, n));
    data += skip;
    n -= skip;
    off = 0;
  }
  g_out.seek(static_cast<std::uint64_t>(off));
  g_out.write(data, n);
  pl.prev_end = std::max<std::uint64_t>(pl.prev_end, static_cast<std::uint64_t>(off + pl.base) + n);
}

}  // namespace

std::uint64_t place_binary(std::int64_t base) {
  pl = Placement{};
  pl.base = base;
  pl.prev_end = g_load.lowest;
  walk_image(1024, false, binary_record);
  return pl.prev_end;
}

void write_binary() {
  std::int64_t base;
  if (g_set.base_given) {
    base = g_set.base_addr;
  } else {
    // With an alignment the first record may start below the lowest address: the file
    // then starts at that aligned address.
    std::uint64_t low = g_load.lowest;
    if (g_set.rec_align) low -= low % g_set.rec_align;
    base = static_cast<std::int64_t>(low);
  }
  const std::uint64_t end = place_binary(base);
  if (g_set.pad_given && g_set.pad_end > end) fill_gap(end, g_set.pad_end);
}

void write_headed() {
  std::uint8_t h[32] = {};
  std::memcpy(h, "ZLZ9.00", 7);
  put_out32(h + 8, 32);
  const std::uint64_t hw = image::high_water();
  put_out32(h + 12, static_cast<std::uint32_t>(std::max<std::uint64_t>(g_set.pad_given ? g_set.pad_end : 0, hw)));
  std::memcpy(h + 16, g_load.machine.data(), std::min<std::size_t>(g_load.machine.size(), 15));
  g_out.seek(0);
  g_out.write(h, sizeof h);
  // Padded like the plain image, so the file reaches the end the header announces.
  const std::uint64_t end = place_binary(-32);
  if (g_set.pad_given && g_set.pad_end > end) fill_gap(end, g_set.pad_end);
}

// ---- CRC loader file ----

// The bits of each byte enter low bit first, which is the usual high-bit-first register
// fed with the byte's bits reversed; one table step then does all eight.
std::uint16_t crc16_update(std::uint16_t reg, std::uint8_t byte) {
  static const auto table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned r = i << 8;
      for (int k = 0; k < 8; ++k) r = (r & 0x8000) ? (r << 1) ^ 0x8005u : r << 1;
      t[i] = static_cast<std::uint16_t>(r);
    }
    return t;
  }();
  unsigned rev = 0;
  for (int k = 0; k < 8; ++k) rev |= ((byte >> k) & 1u) << (7 - k);
  return static_cast<std::uint16_t>((reg << 8) ^ table[((reg >> 8) ^ rev) & 0xFF]);
}

namespace {

struct Loader {
  std::uint16_t crc = 0;
};
Loader ld;

void loader_put(const std::uint8_t* d, std::size_t n) {
  g_out.write(d, n);
  for (std::size_t i = 0; i < n; ++i) ld.crc = crc16_update(ld.crc, d[i]);
}

void loader_data(std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
  std::uint8_t h[8] = {'Q', 0x01};
  put_out32(h + 2, address);
  h[6] = '9';
  h[7] = static_cast<std::uint8_t>(n);
  loader_put(h, 8);
  loader_put(data, n);
}

}  // namespace

void loader_opening() {
  const std::time_t t = run_time();
  const std::tm* tm = std::localtime(&t);
  const std::uint8_t day = static_cast<std::uint8_t>(tm ? tm->tm_mday : 1);
  const std::uint8_t mon = static_cast<std::uint8_t>(tm ? tm->tm_mon + 1 : 1);
  const std::uint8_t year = static_cast<std::uint8_t>(tm ? tm->tm_year : 0);
  ld.crc = 0;
  const std::uint8_t m[4] = {'M', day, mon, year};
  loader_put(m, 4);
  ld.crc = crc16_update(ld.crc, '?');
  std::uint8_t q[3] = {'?'};
  put_out16(q + 1, ld.crc);
  g_out.write(q, 3);
  ld.crc = 0;
  std::string_view name = g_set.output;
  // The extension is the last component's: a dot in a directory name is not one.
  const std::size_t last = name.size() - path_last_component(name).size();
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot >= last) name = name.substr(0, dot);
  name = name.substr(0, 255);
  const std::uint8_t r[8] = {0x01, 0x04, static_cast<std::uint8_t>((g_order.o16[0] & 1u) == 0 ? 3 : 2), 0x10, day, mon, year,
                             static_cast<std::uint8_t>(name.size())};
  loader_put(r, 8);
  loader_put(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
}

void loader_symbol_record(const std::uint8_t* rec, std::size_t n) { loader_put(rec, n); }

void write_loader() {
  walk_image(255, true, loader_data);
  std::uint8_t e[7] = {'=', 0, 0};
  put_out32(e + 3, g_set.start);
  loader_put(e, 7);
  std::uint8_t c[3];
  put_out16(c, ld.crc);
  c[2] = 0xFF;
  g_out.write(c, 3);
}

void write_output() {
  const Settings& s = g_set;
  if (s.cod) write_cod();
  else if (s.seg_exe) write_segmented();
  else if (s.xout) write_xout();
  else if (s.coff) write_coff();
  else if (s.program) s.hdr32 ? write_hdr32() : write_program();
  else if (s.mz) write_mz();
  else if (s.cpm) write_cpm();
  else if (s.crc_loader) write_loader();
  else if (s.headed) write_headed();
  else if (s.binary) write_binary();
  else if (s.tek_ext) write_tek_ext();
  else if (s.tek) write_tek();
  else if (s.motorola) write_srecords();
  else write_intel_hex();
}

}  // namespace romform
