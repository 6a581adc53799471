// The memory image. Blocks form a list in address order, as every scan walks it; an index
// of the same blocks by base address keeps a store or a lookup from walking the list, and
// each operation remembers the block it used last, so forward runs cost O(1) per byte.
#include "romweave/image.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <memory_resource>
#include <new>

#include "common/alert.h"
#include "common/alloc.h"
#include "common/program.h"
#include "common/msgno.h"

namespace romweave {
namespace {

struct LegendEntry {
  char symbol;
  std::string description;
};

std::array<LegendEntry, kOwnerCodes> default_legend() {
  return {{{'-', "Unused memory"},
           {'F', "Filled ROM"},
           {'S', "Stored serial code"},
           {'A', "Stored ASCII string"},
           {'R', "Reserved for checksum"},
           {'C', "Stored checksum result"},
           {'T', "Trailing code"},
           {'&', "Find & replace opcode"},
           {'1', ""},
           {'2', ""},
           {'3', ""},
           {'4', ""},
           {'5', ""}}};
}

// Blocks come from slabs, so that a large image costs few allocations. Slabs are taken
// zero-filled from the host in whole pages, touched only as their blocks are used: 256 KB
// for the first (an image of up to some 100 KB, the usual one, stays on small pages), then
// 2 MB and twice the size for each next one up to 16 MB, so that an image of megabytes
// fills a few large pages rather than taking a page fault per 4 KB.
struct Slab {
  Slab* older = nullptr;
  std::size_t bytes = 0, used = 0, capacity = 0;
};
constexpr std::size_t kFirstSlabBytes = std::size_t{1} << 18, kLargeSlabBytes = std::size_t{1} << 21,
                      kLastSlabBytes = std::size_t{1} << 24;

Block* slab_blocks(Slab* s) { return reinterpret_cast<Block*>(reinterpret_cast<unsigned char*>(s) + sizeof(Slab)); }
static_assert(sizeof(Slab) % alignof(Block) == 0);

// The index covers the address space in chunks of 64 blocks (4 KB): a tree of chunks by
// chunk number, and in each chunk a slot per block with a bit mask of the slots in use.
// A store looks at the chunk of the previous store first, so runs within a chunk need no
// tree search, and the tree holds one node per 4 KB in use rather than one per block.
constexpr unsigned kChunkShift = 12;
struct Chunk {
  Block* slot[64] = {};
  std::uint64_t used = 0;
};
using ChunkMap = std::pmr::map<std::uint32_t, Chunk*>;

unsigned slot_of(std::uint32_t base) { return (base >> 6) & 63; }

struct State {
  Block first;
  Slab* slab = nullptr;
  Block* tail = &first;
  Block* store_hint = &first;   // block of the previous store
  Block* lookup_hint = &first;  // block of the previous find_cell
  // The index lives in a pool with its nodes and chunks and is dropped whole at release,
  // without walking its tree (its destructor would only hand the nodes back to the pool).
  std::unique_ptr<std::pmr::monotonic_buffer_resource> pool;
  ChunkMap* index_map = nullptr;
  ChunkMap::iterator chunk_hint;  // chunk of the previous block created or found
  std::size_t blocks = 1;
  std::array<LegendEntry, kOwnerCodes> legend = default_legend();
};
State g;

Chunk* new_chunk() {
  void* at = g.pool->allocate(sizeof(Chunk), alignof(Chunk));
  return new (at) Chunk;
}

ChunkMap& index() {
  if (g.index_map == nullptr) {
    g.pool = std::make_unique<std::pmr::monotonic_buffer_resource>(std::size_t{1} << 16);
    void* at = g.pool->allocate(sizeof(ChunkMap), alignof(ChunkMap));
    g.index_map = new (at) ChunkMap(g.pool.get());
    Chunk* c = new_chunk();
    c->slot[0] = &g.first;
    c->used = 1;
    g.chunk_hint = g.index_map->emplace(0, c).first;
    g.blocks = 1;
  }
  return *g.index_map;
}

// The tree position of chunk `key`, or end() when it does not exist.
ChunkMap::iterator find_chunk(std::uint32_t key) {
  ChunkMap& map = index();
  if (g.chunk_hint->first == key) return g.chunk_hint;
  auto it = map.find(key);
  if (it != map.end()) g.chunk_hint = it;
  return it;
}

Block* lookup(std::uint32_t base) {
  auto it = find_chunk(base >> kChunkShift);
  return it == index().end() ? nullptr : it->second->slot[slot_of(base)];
}

// The block for `base`, created and linked between its neighbours when it is new.
Block* get_block(std::uint32_t base) {
  ChunkMap& map = index();
  const std::uint32_t key = base >> kChunkShift;
  const unsigned slot = slot_of(base);
  auto it = find_chunk(key);
  if (it != map.end() && it->second->slot[slot] != nullptr) return it->second->slot[slot];
  if (g.slab == nullptr || g.slab->used == g.slab->capacity) {
    const std::size_t bytes = g.slab == nullptr                    ? kFirstSlabBytes
                              : g.slab->bytes < kLargeSlabBytes ? kLargeSlabBytes
                                                                : std::min(2 * g.slab->bytes, kLastSlabBytes);
    void* at = alloc_pages(bytes);
    // The run cannot go on without the block, whatever the catalogue says.
    if (at == nullptr) alert_fatal(MSG_NO_TABLE_MEMORY, unsigned(bytes));
    auto* s = new (at) Slab;
    s->older = g.slab;
    s->bytes = bytes;
    s->capacity = (bytes - sizeof(Slab)) / sizeof(Block);
    g.slab = s;
  }
  Block* b = new (slab_blocks(g.slab) + g.slab->used++) Block;
  b->base = base;
  if (it == map.end()) it = map.emplace_hint(map.lower_bound(key), key, new_chunk());
  g.chunk_hint = it;
  Chunk& c = *it->second;
  // The block before: the last one in use below the slot in this chunk, else the last one
  // of the chunk before (the first block, base 0, always exists, so one is found).
  Block* before = g.tail;
  if (base < g.tail->base) {
    const std::uint64_t below = c.used & ((std::uint64_t{1} << slot) - 1);
    if (below != 0) {
      before = c.slot[63 - std::countl_zero(below)];
    } else {
      const Chunk& p = *std::prev(it)->second;
      before = p.slot[63 - std::countl_zero(p.used)];
    }
  }
  c.slot[slot] = b;
  c.used |= std::uint64_t{1} << slot;
  ++g.blocks;
  b->next = before->next;
  before->next = b;
  if (b->next == nullptr) g.tail = b;
  return b;
}

}  // namespace

Block* image_first() { return &g.first; }
Block* image_tail() { return g.tail; }
std::size_t image_block_count() {
  index();
  return g.blocks;
}

Block* image_block_from(std::uint32_t address) {
  ChunkMap& map = index();
  auto it = map.lower_bound(address >> kChunkShift);
  if (it == map.end()) return nullptr;
  std::uint64_t used = it->second->used;
  if (it->first == address >> kChunkShift) {
    used &= ~std::uint64_t{0} << slot_of(address);
    if (used == 0) {
      if (++it == map.end()) return nullptr;
      used = it->second->used;
    }
  }
  return it->second->slot[std::countr_zero(used)];
}

Block* image_block(std::uint32_t base) {
  Block* b = g.store_hint;
  if (b->base == base) return b;
  b = b->next != nullptr && b->next->base == base ? b->next : get_block(base);
  g.store_hint = b;
  return b;
}

void image_release() {
  while (g.slab != nullptr) {
    Slab* older = g.slab->older;
    free_pages(g.slab, g.slab->bytes);
    g.slab = older;
  }
  g.first.next = nullptr;
  g.tail = g.store_hint = g.lookup_hint = &g.first;
  g.index_map = nullptr;
  g.chunk_hint = {};
  g.pool.reset();
}

void image_reset_for_tests() {
  image_release();
  g.first = Block{};
  g.legend = default_legend();
}

char legend_symbol(unsigned code) { return code < kOwnerCodes ? g.legend[code].symbol : '?'; }
std::string_view legend_description(unsigned code) {
  return code < kOwnerCodes ? std::string_view(g.legend[code].description) : std::string_view();
}
void legend_set_input(unsigned index, std::string_view text) {
  if (OWN_INPUT + index < kOwnerCodes) g.legend[OWN_INPUT + index].description = std::string(text);
}
unsigned legend_count() {
  unsigned n = 0;
  while (n < kOwnerCodes && !g.legend[n].description.empty()) ++n;
  return n;
}

namespace {

// The overlap rules for one cell.
inline void store_cell(Block* b, std::uint8_t d, std::uint32_t a, std::uint8_t t) {
  std::uint8_t& data = b->data[a & 63];
  std::uint8_t& owner = b->owner[a & 63];
  const std::uint8_t d0 = data, t0 = owner;
  if ((t & kForced) && (t0 & kForced) && d != d0)
    alert_msg(MSG_ROMWEAVE_FORCED_OVERLAP, a, legend_description(t0 & kCodeMask), legend_description(t & kCodeMask));
  if (t0 == 0 || (t & kCodeMask) == OWN_CK_RESULT || t == OWN_REPLACED || (t & kForced)) {
    data = d;
    owner = t;
    return;
  }
  if (t == OWN_FILL || (t0 & kForced) || d == d0) return;
  alert_msg(MSG_ROMWEAVE_OVERLAP, a, legend_description(t0 & kCodeMask), legend_description(t & kCodeMask));
}

Block* store_block(std::uint32_t base) {
  Block* b = g.store_hint;
  if (b->base != base) {
    b = b->next != nullptr && b->next->base == base ? b->next : get_block(base);
    g.store_hint = b;
  }
  return b;
}

}  // namespace

void image_store_run(const std::uint8_t* d, std::size_t n, std::uint32_t a, std::uint8_t t) {
  while (n > 0) {
    Block* b = store_block(a & ~std::uint32_t{63});
    const std::size_t piece = std::min<std::size_t>(n, 64 - (a & 63));
    // Cells nobody owns yet simply take the bytes (the first rule of store_cell). Sixteen
    // bytes, the usual record, are checked and copied with fixed-size moves.
    if (piece == 16) {
      std::uint64_t owners[2];
      std::memcpy(owners, b->owner + (a & 63), 16);
      if ((owners[0] | owners[1]) == 0) {
        std::memcpy(b->data + (a & 63), d, 16);
        std::memset(b->owner + (a & 63), t, 16);
        d += 16;
        n -= 16;
        a += 16;
        continue;
      }
    }
    std::uint8_t taken = 0;
    for (std::size_t k = 0; k < piece; ++k) taken |= b->owner[(a & 63) + k];
    if (taken == 0) {
      std::memcpy(b->data + (a & 63), d, piece);
      std::memset(b->owner + (a & 63), t, piece);
    } else {
      for (std::size_t k = 0; k < piece; ++k) store_cell(b, d[k], a + std::uint32_t(k), t);
    }
    d += piece;
    n -= piece;
    a += std::uint32_t(piece);
  }
}

}  // namespace romweave

using namespace romweave;

void store_byte(std::uint8_t d, std::uint32_t a, std::uint8_t t) { store_cell(store_block(a & ~std::uint32_t{63}), d, a, t); }

std::optional<Cell> find_cell(std::uint32_t a) {
  const std::uint32_t base = a & ~std::uint32_t{63};
  Block* b = g.lookup_hint;
  if (b->base != base) {
    if (b->next != nullptr && b->next->base == base) {
      b = b->next;
    } else {
      b = lookup(base);
      if (b == nullptr) return std::nullopt;
    }
    g.lookup_hint = b;
  }
  return Cell{b->data[a & 63], b->owner[a & 63]};
}
