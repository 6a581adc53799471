// The sparse memory image: 64-byte blocks in address order, each cell holding a data byte
// and an owner byte, plus the legend that names every owner code.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ROMWEAVE_IMAGE_SSE2 1
#endif

namespace romweave {

inline constexpr std::uint8_t kForced = 0x80;  // owner bit: forced storage
inline constexpr std::uint8_t kCodeMask = 0x0F;

enum Owner : std::uint8_t {
  OWN_UNUSED = 0,
  OWN_FILL = 1,
  OWN_SERIAL = 2,
  OWN_STRING = 3,
  OWN_RESERVED = 4,
  OWN_CK_RESULT = 5,
  OWN_TRAILING = 6,
  OWN_REPLACED = 7,
  OWN_INPUT = 8,  // 8 + input index (0..4)
};
inline constexpr unsigned kOwnerCodes = 13;

struct Cell {
  std::uint8_t data = 0;
  std::uint8_t owner = 0;
};

// The data bytes and the owner bytes of a block lie in two arrays, so that scans over
// either run through contiguous memory.
struct Block {
  std::uint32_t base = 0;
  std::uint8_t data[64] = {};
  std::uint8_t owner[64] = {};
  Block* next = nullptr;
};

// Bit i set where cell i of the block has owner byte `code` (forced bit included).
inline std::uint64_t owner_bits(const Block& b, std::uint8_t code) {
#ifdef ROMWEAVE_IMAGE_SSE2
  const __m128i c = _mm_set1_epi8(char(code));
  std::uint64_t bits = 0;
  for (int k = 3; k >= 0; --k) {
    const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.owner + 16 * k));
    bits = bits << 16 | unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(o, c)));
  }
  return bits;
#else
  std::uint64_t bits = 0;
  for (unsigned i = 0; i < 64; ++i) bits |= std::uint64_t{b.owner[i] == code} << i;
  return bits;
#endif
}
// Bits first to last of a block's cells (first <= last <= 63).
constexpr std::uint64_t cell_bits(unsigned first, unsigned last) {
  return (~std::uint64_t{0} >> (63 - last)) & (~std::uint64_t{0} << first);
}

// The first block (base 0); it exists for the whole run.
Block* image_first();
Block* image_tail();
// The block that covers `address`, or the first block above it; null when there is none.
Block* image_block_from(std::uint32_t address);
std::size_t image_block_count();
// The block of `base` (a multiple of 64), created when it does not exist yet.
Block* image_block(std::uint32_t base);
// store_byte for n consecutive bytes from `address` on (wrapping at 2^32).
void image_store_run(const std::uint8_t* data, std::size_t n, std::uint32_t address, std::uint8_t owner);
// Frees every block but the first.
void image_release();
void image_reset_for_tests();

// Legend: symbol and description per owner code (forced bit ignored).
char legend_symbol(unsigned code);
std::string_view legend_description(unsigned code);
void legend_set_input(unsigned index, std::string_view text);
// The number of codes from 0 on that carry a description.
unsigned legend_count();

}  // namespace romweave

void store_byte(std::uint8_t data, std::uint32_t address, std::uint8_t owner);
// The two bytes of the cell at `address`, or nothing when no block covers it.
std::optional<romweave::Cell> find_cell(std::uint32_t address);
