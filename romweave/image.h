// The sparse memory image: 64-byte blocks in address order, each cell holding a data byte
// and an owner byte, plus the legend that names every owner code.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  Block* prev = nullptr;
  Block* next = nullptr;
};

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
