// The memory image. Blocks form a list in address order, as every scan walks it; an index
// of the same blocks by base address keeps a store or a lookup from walking the list, and
// each operation remembers the block it used last, so forward runs cost O(1) per byte.
#include "romweave/image.h"

#include <array>
#include <map>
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

struct State {
  Block first;
  Block* tail = &first;
  Block* store_hint = &first;   // block of the previous store
  Block* lookup_hint = &first;  // block of the previous find_cell
  std::map<std::uint32_t, Block*> index{{0, &first}};
  std::array<LegendEntry, kOwnerCodes> legend = default_legend();
};
State g;

Block* lookup(std::uint32_t base) {
  auto it = g.index.find(base);
  return it == g.index.end() ? nullptr : it->second;
}

// The block for `base`, created and linked between its neighbours when it is new.
Block* get_block(std::uint32_t base) {
  auto at = g.index.lower_bound(base);
  if (at != g.index.end() && at->first == base) return at->second;
  Block* b = new (std::nothrow) Block;
  if (b == nullptr) {
    alert_msg(MSG_NO_TABLE_MEMORY, unsigned(sizeof(Block)));
    program_exit(1);  // the run cannot go on without the block, whatever the catalogue says
  }
  b->base = base;
  auto it = g.index.emplace_hint(at, base, b);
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
std::size_t image_block_count() { return g.index.size(); }

Block* image_block_from(std::uint32_t address) {
  auto it = g.index.lower_bound(address & ~std::uint32_t{63});
  return it == g.index.end() ? nullptr : it->second;
}

void image_release() {
  for (Block* b = g.tail; b != &g.first;) {
    Block* prev = b->prev;
    delete b;
    b = prev;
  }
  g.first.next = nullptr;
  g.tail = g.store_hint = g.lookup_hint = &g.first;
  g.index.clear();
  g.index.emplace(0, &g.first);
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

}  // namespace romweave

using namespace romweave;

void store_byte(std::uint8_t d, std::uint32_t a, std::uint8_t t) {
  const std::uint32_t base = a & ~std::uint32_t{63};
  Block* b = g.store_hint;
  if (b->base != base) {
    if (b->next != nullptr && b->next->base == base) {
      b = b->next;
    } else {
      b = get_block(base);
    }
    g.store_hint = b;
  }
  Cell& c = b->cells[a & 63];
  const std::uint8_t d0 = c.data, t0 = c.owner;
  if ((t & kForced) && (t0 & kForced) && d != d0)
    alert_msg(MSG_ROMWEAVE_FORCED_OVERLAP, a, legend_description(t0 & kCodeMask), legend_description(t & kCodeMask));
  if (t0 == 0 || (t & kCodeMask) == OWN_CK_RESULT || t == OWN_REPLACED || (t & kForced)) {
    c.data = d;
    c.owner = t;
    return;
  }
  if (t == OWN_FILL || (t0 & kForced) || d == d0) return;
  alert_msg(MSG_ROMWEAVE_OVERLAP, a, legend_description(t0 & kCodeMask), legend_description(t & kCodeMask));
}

Cell* find_cell(std::uint32_t a) {
  const std::uint32_t base = a & ~std::uint32_t{63};
  Block* b = g.lookup_hint;
  if (b->base != base) {
    if (b->next != nullptr && b->next->base == base) {
      b = b->next;
    } else {
      b = lookup(base);
      if (b == nullptr) return nullptr;
    }
    g.lookup_hint = b;
  }
  return &b->cells[a & 63];
}
