// HEX record text. Data bytes become digits sixteen at a time with SSE2 (the two nibbles of
// each byte interleaved into 32 digits, the sum from a sum of absolute differences against
// zero), then eight at a time in a 64-bit word, then one at a time from a table of pairs.
#include "common/hexline.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define HEXLINE_SSE2 1
#endif

namespace hexline {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

struct Pairs {
  char d[512];
  constexpr Pairs() : d() {
    for (unsigned i = 0; i < 256; ++i) {
      d[2 * i] = kHex[i >> 4];
      d[2 * i + 1] = kHex[i & 0xF];
    }
  }
};
constexpr Pairs kPairs;

// Byte i of x goes to byte 2i.
inline std::uint64_t spread_bytes(std::uint32_t x) {
  std::uint64_t t = x;
  t = (t | t << 16) & 0x0000FFFF0000FFFFull;
  return (t | t << 8) & 0x00FF00FF00FF00FFull;
}
// The two nibbles of each 16-bit lane become two digits, the high one first in memory.
inline std::uint64_t lane_digits(std::uint64_t s) {
  const std::uint64_t n = (s >> 4 & 0x000F000F000F000Full) | (s & 0x000F000F000F000Full) << 8;
  const std::uint64_t letter = ((n + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  return n + 0x3030303030303030ull + letter * 7;
}
inline void store_digits(char* o, std::uint64_t v) {  // byte 0 of v first
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(o, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) o[i] = char(v >> (8 * i));
  }
}

char* put_two(char* p, std::uint16_t v) { return put_byte(put_byte(p, v >> 8), v); }

}  // namespace

char* put_byte(char* p, unsigned b) {
  std::memcpy(p, kPairs.d + 2 * (b & 0xFF), 2);
  return p + 2;
}

char* put_bytes_reference(char* p, const std::uint8_t* d, std::size_t n, unsigned& sum) {
  for (std::size_t i = 0; i < n; ++i) {
    *p++ = kHex[d[i] >> 4];
    *p++ = kHex[d[i] & 0xF];
    sum += d[i];
  }
  return p;
}

#ifdef HEXLINE_SSE2
namespace {

// The 32 digits of the sixteen bytes at d; returns their sum in two 64-bit lanes.
inline __m128i digits16(char* p, const std::uint8_t* d) {
  const __m128i low4 = _mm_set1_epi8(0x0F), nine = _mm_set1_epi8(9), zero_char = _mm_set1_epi8('0'),
                letter_gap = _mm_set1_epi8('A' - '0' - 10);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
  const __m128i lo = _mm_and_si128(v, low4);
  __m128i first = _mm_unpacklo_epi8(hi, lo), second = _mm_unpackhi_epi8(hi, lo);
  first = _mm_add_epi8(_mm_add_epi8(first, zero_char), _mm_and_si128(_mm_cmpgt_epi8(first, nine), letter_gap));
  second = _mm_add_epi8(_mm_add_epi8(second, zero_char), _mm_and_si128(_mm_cmpgt_epi8(second, nine), letter_gap));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), second);
  return _mm_sad_epu8(v, _mm_setzero_si128());
}

inline unsigned lane_sum(__m128i sums) {
  return unsigned(_mm_cvtsi128_si32(sums)) + unsigned(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

}  // namespace
#endif

char* put_bytes(char* p, const std::uint8_t* d, std::size_t n, unsigned& sum) {
  std::size_t i = 0;
#ifdef HEXLINE_SSE2
  if (n >= 16) {
    __m128i sums = _mm_setzero_si128();  // two 64-bit lanes: no overflow for any length
    for (; i + 16 <= n; i += 16, p += 32) sums = _mm_add_epi64(sums, digits16(p, d + i));
    sum += lane_sum(sums);
  }
#endif
  // The 16-bit lanes gain at most 510 a step, so they are added into the sum every 64 steps.
  while (i + 8 <= n) {
    std::uint64_t lanes = 0;
    for (int step = 0; step < 64 && i + 8 <= n; ++step, i += 8, p += 16) {
      std::uint64_t w = 0;  // byte 0 lowest
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&w, d + i, 8);
      } else {
        for (int k = 7; k >= 0; --k) w = w << 8 | d[i + k];
      }
      const std::uint64_t a = spread_bytes(std::uint32_t(w));
      const std::uint64_t b = spread_bytes(std::uint32_t(w >> 32));
      lanes += a + b;
      store_digits(p, lane_digits(a));
      store_digits(p + 8, lane_digits(b));
    }
    const std::uint64_t pairs = (lanes & 0x0000FFFF0000FFFFull) + (lanes >> 16 & 0x0000FFFF0000FFFFull);
    sum += unsigned(pairs + (pairs >> 32));
  }
  for (; i < n; ++i, p += 2) {
    std::memcpy(p, kPairs.d + 2 * d[i], 2);
    sum += d[i];
  }
  return p;
}

char* intel_head(char* p, unsigned count, std::uint16_t address, unsigned type, unsigned& sum) {
  *p++ = ':';
  p = put_byte(p, count);
  p = put_two(p, address);
  p = put_byte(p, type);
  sum += (count & 0xFF) + (address >> 8) + (address & 0xFF) + (type & 0xFF);
  return p;
}

char* intel_record(char* p, unsigned type, std::uint16_t address, const std::uint8_t* d, std::size_t n) {
  if (n > 255) return nullptr;
  unsigned sum = 0;
  p = intel_head(p, unsigned(n), address, type, sum);
  p = put_bytes(p, d, n, sum);
  return put_byte(p, intel_check(sum));
}

// The usual record, sixteen bytes, in one pass: the head from the table of pairs, the
// digits and their sum together.
char* intel_data(char* p, std::uint16_t address, const std::uint8_t* d, std::size_t n) {
#ifdef HEXLINE_SSE2
  if (n == 16) {
    p[0] = ':';
    p[1] = '1';
    p[2] = '0';
    std::memcpy(p + 3, kPairs.d + 2 * (address >> 8), 2);
    std::memcpy(p + 5, kPairs.d + 2 * (address & 0xFF), 2);
    p[7] = '0';
    p[8] = '0';
    const unsigned sum = 16 + (address >> 8) + (address & 0xFF) + lane_sum(digits16(p + 9, d));
    std::memcpy(p + 41, kPairs.d + 2 * intel_check(sum), 2);
    return p + 43;
  }
#endif
  return intel_record(p, 0, address, d, n);
}

char* intel_end(char* p, std::uint16_t address) { return intel_record(p, 1, address, nullptr, 0); }

char* intel_extended_segment(char* p, std::uint16_t segment) {
  const std::uint8_t d[] = {std::uint8_t(segment >> 8), std::uint8_t(segment)};
  return intel_record(p, 2, 0, d, 2);
}

char* intel_start_segment(char* p, std::uint16_t cs, std::uint16_t ip) {
  const std::uint8_t d[] = {std::uint8_t(cs >> 8), std::uint8_t(cs), std::uint8_t(ip >> 8), std::uint8_t(ip)};
  return intel_record(p, 3, 0, d, 4);
}

char* intel_extended_linear(char* p, std::uint16_t upper) {
  const std::uint8_t d[] = {std::uint8_t(upper >> 8), std::uint8_t(upper)};
  return intel_record(p, 4, 0, d, 2);
}

char* intel_start_linear(char* p, std::uint32_t address) {
  const std::uint8_t d[] = {std::uint8_t(address >> 24), std::uint8_t(address >> 16), std::uint8_t(address >> 8),
                            std::uint8_t(address)};
  return intel_record(p, 5, 0, d, 4);
}

unsigned srec_address_bytes(char type) {
  switch (type) {
    case '0': case '1': case '5': case '9': return 2;
    case '2': case '6': case '8': return 3;
    case '3': case '7': return 4;
    default: return 0;
  }
}

char* srec(char* p, char type, std::uint32_t address, const std::uint8_t* d, std::size_t n) {
  const unsigned width = srec_address_bytes(type);
  if (width == 0 || n > 255 - width - 1) return nullptr;
  const unsigned count = unsigned(n) + width + 1;
  *p++ = 'S';
  *p++ = type;
  p = put_byte(p, count);
  unsigned sum = count;
  for (int i = int(width) - 1; i >= 0; --i) {
    const unsigned b = (address >> (8 * i)) & 0xFF;
    p = put_byte(p, b);
    sum += b;
  }
  p = put_bytes(p, d, n, sum);
  return put_byte(p, srec_check(sum));
}

}  // namespace hexline
