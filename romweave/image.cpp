// The memory image. Blocks form a list in address order, as every scan walks it; an index
// of the same blocks by base address keeps a store or a lookup from walking the list, and
// each operation remembers the block it used last, so forward runs cost O(1) per byte.
#include "romweave/image.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <memory_resource>
#include <new>

#include "common/alert.h"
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

// Blocks come from slabs, so that a large image costs few allocations.
constexpr std::size_t kSlabBlocks = 1024;
struct Slab {
  Block blocks[kSlabBlocks];
  std::size_t used = 0;
  Slab* older = nullptr;
};

struct State {
  Block first;
  Slab* slab = nullptr;
  Block* tail = &first;
  Block* store_hint = &first;   // block of the previous store
  Block* lookup_hint = &first;  // block of the previous find_cell
  // The index lives in a pool with its nodes and is dropped whole at release, without
  // walking its tree (its destructor would only hand the nodes back to the pool).
  std::unique_ptr<std::pmr::monotonic_buffer_resource> pool;
  std::pmr::map<std::uint32_t, Block*>* index_map = nullptr;
  std::array<LegendEntry, kOwnerCodes> legend = default_legend();
};
State g;

std::pmr::map<std::uint32_t, Block*>& index() {
  if (g.index_map == nullptr) {
    g.pool = std::make_unique<std::pmr::monotonic_buffer_resource>(std::size_t{1} << 16);
    using Map = std::pmr::map<std::uint32_t, Block*>;
    void* at = g.pool->allocate(sizeof(Map), alignof(Map));
    g.index_map = new (at) Map(g.pool.get());
    g.index_map->emplace(0, &g.first);
  }
  return *g.index_map;
}

Block* lookup(std::uint32_t base) {
  auto it = index().find(base);
  return it == index().end() ? nullptr : it->second;
}

// The block for `base`, created and linked between its neighbours when it is new.
Block* get_block(std::uint32_t base) {
  // Images grow mostly upwards: a block above the tail needs no search.
  auto at = base > g.tail->base ? index().end() : index().lower_bound(base);
  if (at != index().end() && at->first == base) return at->second;
  if (g.slab == nullptr || g.slab->used == kSlabBlocks) {
    Slab* s = new (std::nothrow) Slab;
    if (s != nullptr) {
      s->older = g.slab;
      g.slab = s;
    }
  }
  Block* b = g.slab != nullptr && g.slab->used < kSlabBlocks ? &g.slab->blocks[g.slab->used++] : nullptr;
  if (b == nullptr) {
    alert_msg(MSG_NO_TABLE_MEMORY, unsigned(sizeof(Slab)));
    program_exit(1);  // the run cannot go on without the block, whatever the catalogue says
  }
  b->base = base;
  auto it = index().emplace_hint(at, base, b);
  Block* before = std::prev(it)->second;  // the first block has base 0, so one exists
  b->prev = before;
  b->next = before->next;
  before->next = b;
  if (b->next != nullptr)
    b->next->prev = b;
  else
    g.tail = b;
  return b;
}

}  // namespace

Block* image_first() { return &g.first; }
Block* image_tail() { return g.tail; }
std::size_t image_block_count() { return index().size(); }

Block* image_block_from(std::uint32_t address) {
  auto it = index().lower_bound(address & ~std::uint32_t{63});
  return it == index().end() ? nullptr : it->second;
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
    delete g.slab;
    g.slab = older;
  }
  g.first.next = nullptr;
  g.tail = g.store_hint = g.lookup_hint = &g.first;
  g.index_map = nullptr;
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
    for (std::size_t k = 0; k < piece; ++k) store_cell(b, d[k], a + std::uint32_t(k), t);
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
