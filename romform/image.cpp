// Pages live in creation order in a fixed table; the ones in memory are linked in
// recently-used order, and when a 151st buffer would be needed the least recently used one
// goes to its own 2048-byte unit of the swap file and its buffer is taken over.
#include "romform/image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "common/alert.h"
#include "common/program.h"
#include "common/osdep.h"
#include "romform/settings.h"

namespace romform::image {
namespace {


struct State {
  Page* table = nullptr;  // kMaxPages entries
  std::uint16_t used = 0;
  std::unordered_map<std::uint32_t, std::uint16_t> index;
  Page* newest = nullptr;
  Page* oldest = nullptr;
  std::uint32_t buffers = 0;
  std::FILE* swap = nullptr;  // unbuffered: the two staging buffers below do the batching
  std::uint64_t swap_end = 0;
  // Units on their way to the swap file: one run of consecutive units.
  std::uint64_t w_start = 0;
  std::uint32_t w_len = 0;
  // Units read ahead from the swap file, kept equal to what the file holds after writes.
  std::uint64_t r_start = 0;
  std::uint32_t r_len = 0;
  std::uint64_t high_water = 0;
  std::uint32_t fill = 0;
  std::vector<Page*> order;
  bool order_valid = false;
  std::uint8_t pattern[kPageSize] = {};
};
State g;

void unlink(Page* p) {
  (p->newer ? p->newer->older : g.newest) = p->older;
  (p->older ? p->older->newer : g.oldest) = p->newer;
  p->newer = p->older = nullptr;
}
void push_front(Page* p) {
  p->older = g.newest;
  p->newer = nullptr;
  (g.newest ? g.newest->newer : g.oldest) = p;
  g.newest = p;
}

// The swap file is read and written in large positioned transfers. Units written go to a
// staging buffer while they continue one run, and reach the file when the run breaks, the
// buffer is full or a read needs that part of the file. Reads fill a second buffer from the
// unit asked for onwards: a little after a jump, much when they go on from the last fill.
// A unit is always taken from the newest copy: the write buffer, then the read buffer,
// which every write keeps current, then the file.
constexpr std::uint32_t kSwapBuf = 128 * kUnit;
constexpr std::uint32_t kJumpFill = 16 * kUnit;
std::uint8_t g_wbuf[kSwapBuf], g_rbuf[kSwapBuf];

bool within(std::uint64_t offset, std::uint64_t start, std::uint32_t len) {
  return offset >= start && offset + kUnit <= start + len;
}

void open_swap() {
  if (g.swap) return;
  if (g_set.swap_name.empty()) {
    const auto name = temp_file_name();
    if (!name) alert_fatal(MSG_CANT_OPEN, "swap", "");
    g_set.swap_name = name.value_or(std::string());
  }
  g.swap = std::fopen(g_set.swap_name.c_str(), "r+b");
  if (!g.swap) g.swap = std::fopen(g_set.swap_name.c_str(), "w+b");
  if (!g.swap) alert_fatal(MSG_CANT_OPEN, "swap", g_set.swap_name);
  std::setvbuf(g.swap, nullptr, _IONBF, 0);
}

void swap_seek(std::uint64_t offset) {
  if (std::fseek(g.swap, static_cast<long>(offset), SEEK_SET) != 0) alert_fatal(MSG_SWAP_SEEK_FAILED, g_set.swap_name);
}

void flush_pending() {
  if (g.w_len == 0) return;
  swap_seek(g.w_start);
  if (std::fwrite(g_wbuf, 1, g.w_len, g.swap) != g.w_len) alert_fatal(MSG_WRITE_FAILED, g_set.swap_name);
  g.w_len = 0;
}

void swap_write(const std::uint8_t* buf, std::uint64_t offset) {
  if (within(offset, g.r_start, g.r_len)) std::memcpy(g_rbuf + (offset - g.r_start), buf, kUnit);
  if (within(offset, g.w_start, g.w_len)) {
    std::memcpy(g_wbuf + (offset - g.w_start), buf, kUnit);
    return;
  }
  if (g.w_len == 0 || offset != g.w_start + g.w_len || g.w_len == kSwapBuf) {
    flush_pending();
    g.w_start = offset;
  }
  std::memcpy(g_wbuf + g.w_len, buf, kUnit);
  g.w_len += kUnit;
}

void swap_read(std::uint8_t* buf, std::uint64_t offset) {
  if (within(offset, g.w_start, g.w_len)) {
    std::memcpy(buf, g_wbuf + (offset - g.w_start), kUnit);
    return;
  }
  if (!within(offset, g.r_start, g.r_len)) {
    const bool onward = g.r_len != 0 && offset == g.r_start + g.r_len;
    const std::uint32_t want = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(onward ? kSwapBuf : kJumpFill, g.swap_end > offset ? g.swap_end - offset : kUnit));
    // Units of that part of the file still in the write buffer go out first.
    if (g.w_len != 0 && g.w_start < offset + want && offset < g.w_start + g.w_len) flush_pending();
    g.r_len = 0;
    swap_seek(offset);
    const std::size_t got = std::fread(g_rbuf, 1, want, g.swap);
    if (got < kUnit) alert_fatal(MSG_READ_BACK_FAILED, g_set.swap_name);
    g.r_start = offset;
    g.r_len = static_cast<std::uint32_t>(got - got % kUnit);
  }
  std::memcpy(buf, g_rbuf + (offset - g.r_start), kUnit);
}

// Frees the buffer of the least recently used page in memory and returns it.
std::uint8_t* swap_out_oldest() {
  Page* p = g.oldest;
  if (!p) {
    alert_fatal(MSG_NO_PAGE_BUFFER);
  }
  if (p->dirty || !p->has_slot) {
    open_swap();
    if (!p->has_slot) {
      p->swap_offset = g.swap_end;
      p->has_slot = true;
      g.swap_end += kUnit;
    }
    swap_write(p->buf, p->swap_offset);
  }
  unlink(p);
  std::uint8_t* b = p->buf;
  p->buf = nullptr;
  p->dirty = false;
  return b;
}

std::uint8_t* new_buffer() {
  if (g.buffers < kMaxBuffers) {
    if (auto* b = new (std::nothrow) std::uint8_t[kUnit]) {
      ++g.buffers;
      return b;
    }
  }
  return swap_out_oldest();
}

void make_pattern() {
  const std::uint32_t f = g.fill;
  std::memset(g.pattern, static_cast<int>(f & 0xFF), kPageSize);
  if (f & 0xFFFF00u)
    for (std::uint32_t i = 0; i < kPageSize; i += 2) g.pattern[i + (g_order.o16[1] & 1u)] = static_cast<std::uint8_t>(f >> 8);
  if (f & 0xFF0000u)
    for (std::uint32_t i = 0; i < kPageSize; i += 4) g.pattern[i + (g_order.o32[3] & 3u)] = static_cast<std::uint8_t>(f >> 16);
}

}  // namespace

void init(std::uint32_t fill) {
  release();
  g = State{};
  g.table = new (std::nothrow) Page[kMaxPages];
  if (!g.table) alert_fatal(MSG_NO_TABLE_MEMORY, std::uint32_t{112000});
  g.fill = fill;
}

Page* find(std::uint32_t number) {
  if (g.newest && g.newest->number == number) return g.newest;
  auto it = g.index.find(number);
  return it == g.index.end() ? nullptr : &g.table[it->second];
}

Page* current(std::uint32_t number) {
  Page* p = find(number);
  if (p && p == g.newest) return p;
  if (!p) {
    if (g.used >= kMaxPages) {
      alert_fatal(MSG_ADDRESS_RANGE);  // the page table is full
    }
    std::uint8_t* b = new_buffer();
    p = &g.table[g.used];
    g.index.emplace(number, g.used);
    ++g.used;
    g.order_valid = false;
    p->number = number;
    p->low = p->base() + kPageSize;
    p->high = p->base();
    p->buf = b;
    p->dirty = true;
    // The fill pattern follows the byte orders in force when the page is made.
    make_pattern();
    std::memcpy(b, g.pattern, kPageSize);
    std::memset(b + kPageSize, 0, kPageSize);
  } else if (p->buf) {
    unlink(p);
  } else {
    std::uint8_t* b = new_buffer();
    swap_read(b, p->swap_offset);
    p->buf = b;
    p->dirty = false;
  }
  push_front(p);
  return p;
}

void mark_changed(Page* p) { p->dirty = true; }

std::uint8_t pattern_byte(std::uint32_t address) {
  make_pattern();
  return g.pattern[address % kPageSize];
}

void write(const std::uint8_t* src, std::uint32_t address, std::uint32_t count) {
  std::uint64_t a = address;
  const std::uint64_t end = std::min<std::uint64_t>(a + count, std::uint64_t(1) << 32);
  while (a < end) {
    const std::uint32_t off = static_cast<std::uint32_t>(a % kPageSize);
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - a, kPageSize - off));
    Page* p = current(static_cast<std::uint32_t>(a / kPageSize));
    std::memcpy(p->data() + off, src, n);
    std::memset(p->flags() + off, 1, n);
    p->dirty = true;
    p->low = std::min(p->low, a);
    p->high = std::max(p->high, a + n);
    g.high_water = std::max(g.high_water, a + n);
    src += n;
    a += n;
  }
}

std::uint8_t byte_at(std::uint32_t address) {
  Page* p = current(address / kPageSize);
  return p->data()[address % kPageSize];
}

std::span<Page* const> in_address_order() {
  if (!g.order_valid) {
    g.order.clear();
    for (std::uint32_t i = 0; i < g.used; ++i) g.order.push_back(&g.table[i]);
    std::sort(g.order.begin(), g.order.end(), [](const Page* a, const Page* b) { return a->number < b->number; });
    g.order_valid = true;
  }
  return g.order;
}

std::uint64_t high_water() { return g.high_water; }
std::uint32_t page_count() { return g.used; }
std::uint32_t buffers_in_use() {
  std::uint32_t n = 0;
  for (Page* p = g.newest; p; p = p->older) ++n;
  return n;
}
bool swap_in_use() { return g.swap != nullptr; }

void release() {
  if (g.table) {
    for (std::uint32_t i = 0; i < g.used; ++i) delete[] g.table[i].buf;
    delete[] g.table;
    g.table = nullptr;
  }
  // Units still staged are dropped with the file, which is removed at exit.
  if (g.swap) std::fclose(g.swap);
  g.swap = nullptr;
  g.w_len = g.r_len = 0;
  g.newest = g.oldest = nullptr;
  g.used = 0;
  g.index.clear();
  g.order.clear();
  g.order_valid = false;
  g.buffers = 0;
}

}  // namespace romform::image
