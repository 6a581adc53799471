// The paged memory image: 1024-byte pages with a presence flag per byte, at most 150 page
// buffers in memory and the rest in a swap file in 2048-byte units, up to 4000 pages.
#pragma once
#include <cstdint>
#include <span>

namespace romform::image {

inline constexpr std::uint32_t kPageSize = 1024;
inline constexpr std::uint32_t kMaxPages = 4000;
inline constexpr std::uint32_t kMaxBuffers = 150;
inline constexpr std::uint32_t kUnit = 2 * kPageSize;  // data bytes, then presence flags

struct Page {
  std::uint32_t number = 0;
  // Lowest address written and one past the highest; 64-bit so that the last page of the
  // address space keeps an end above its start.
  std::uint64_t low = 0, high = 0;
  std::uint64_t swap_offset = 0;
  bool has_slot = false;   // a swap offset has been assigned
  bool dirty = false;      // the buffer differs from its copy in the swap file
  std::uint8_t* buf = nullptr;  // kUnit bytes while in memory, else null
  Page* newer = nullptr;   // recently-used order of the pages in memory
  Page* older = nullptr;
  std::uint64_t base() const { return std::uint64_t(number) * kPageSize; }
  bool has_data() const { return high > low; }
  std::uint8_t* data() { return buf; }
  std::uint8_t* flags() { return buf + kPageSize; }
};

// Allocates the page table (message 294 when that fails) and sets the fill value.
void init(std::uint32_t fill);
// Makes a page addressable, creating it or reading it back from the swap file.
Page* current(std::uint32_t number);
// The page if it exists, without creating it.
Page* find(std::uint32_t number);
void write(const std::uint8_t* src, std::uint32_t address, std::uint32_t count);
// One image byte: its content, or the fill pattern when it was never written.
std::uint8_t byte_at(std::uint32_t address);
void mark_changed(Page* p);
// The byte a new page holds at this address before anything is written.
std::uint8_t pattern_byte(std::uint32_t address);
// Every page, sorted by page number.
std::span<Page* const> in_address_order();
std::uint64_t high_water();
std::uint32_t page_count();
// Releases every buffer and closes the swap file (it is removed with the other temporaries).
void release();
// For tests: how many pages are in memory and whether the swap file exists.
std::uint32_t buffers_in_use();
bool swap_in_use();

}  // namespace romform::image
