// The picture shows the image cell by cell as the log's memory usage does: every run of
// cells with one owner code (the forced bit aside) is a range, each input file, fill,
// serial, string, checksum reservation and result, trailing code and replacement is an
// owner. Addresses are byte addresses, whatever -ADDRESSING says, as in the log.
#include "romweave/map.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/alert.h"
#include "common/format.h"
#include "memmap/mapfile.h"
#include "memmap/svgmap.h"
#include "romweave/image.h"
#include "romweave/options.h"

namespace romweave {
namespace {

struct State {
  bool wanted = false;
  std::string file;
  std::vector<memmap::Region> regions;
};
State g;

// Inputs first, so that they take the first colours; then codes 1 to 7.
constexpr unsigned kOrder[] = {OWN_INPUT,     OWN_INPUT + 1,   OWN_INPUT + 2, OWN_INPUT + 3,
                               OWN_INPUT + 4, OWN_FILL,        OWN_SERIAL,    OWN_STRING,
                               OWN_RESERVED,  OWN_CK_RESULT,   OWN_TRAILING,  OWN_REPLACED};
constexpr memmap::Kind kind_of(unsigned code) {
  switch (code) {
    case OWN_FILL: return memmap::Kind::fill;
    case OWN_SERIAL: return memmap::Kind::serial;
    case OWN_STRING: return memmap::Kind::string;
    case OWN_RESERVED: return memmap::Kind::reserved;
    case OWN_CK_RESULT: return memmap::Kind::checksum;
    case OWN_TRAILING: return memmap::Kind::checksum;
    case OWN_REPLACED: return memmap::Kind::replace;
    default: return memmap::Kind::input;
  }
}

}  // namespace

void map_option(std::string_view value) {
  const std::size_t comma = value.find(',');
  g.wanted = true;
  g.file = std::string(value.substr(0, comma));
  g.regions.clear();
  if (comma != std::string_view::npos) g.regions = memmap::read_regions(std::string(value.substr(comma + 1)));
}

void write_map() {
  if (!g.wanted) return;
  memmap::Map m;
  unsigned owner_of[kOwnerCodes] = {};
  for (unsigned code : kOrder) {
    owner_of[code] = unsigned(m.owners.size());
    std::string name(legend_description(code));
    if (name.empty()) name = "input " + std::to_string(code - OWN_INPUT + 1);
    m.owners.push_back({std::move(name), kind_of(code)});
  }
  // Runs of one owner code; a run ends at a gap between blocks.
  unsigned code = 0;
  std::uint64_t from = 0, next = 0;
  auto close = [&](std::uint64_t at) {
    if (code != 0 && at > from) m.ranges.push_back({std::uint32_t(from), at - from, owner_of[code]});
  };
  for (const Block* b = image_first(); b != nullptr; b = b->next) {
    if (b->base != next) {
      close(next);
      code = 0;
    }
    // A block that only goes on with the current run is passed over whole (all its owner
    // bytes equal each other when each equals the next).
    if ((b->owner[0] & kCodeMask) == code && std::memcmp(b->owner, b->owner + 1, 63) == 0) {
      next = std::uint64_t(b->base) + 64;
      continue;
    }
    for (unsigned i = 0; i < 64; ++i) {
      const unsigned c = b->owner[i] & kCodeMask;
      if (c == code) continue;
      close(std::uint64_t(b->base) + i);
      code = c < kOwnerCodes ? c : 0;
      from = std::uint64_t(b->base) + i;
    }
    next = std::uint64_t(b->base) + 64;
  }
  close(next);

  const Config& cfg = config();
  m.output = cfg.out_name.empty() ? std::string("standard output") : cfg.out_name;
  if (cfg.out_name.empty() && cfg.out_empty) m.output = "no HEX output";
  const auto cks = cfg.ck.items();
  for (std::size_t n = 0; n < cks.size(); ++n)
    m.checksums.push_back(format_args("Checksum %i : (%lXh to %lXh) = %0*lX", int(n), cks[n].start, cks[n].end,
                                      int(2 * cks[n].width), cks[n].value));
  m.regions = g.regions;
  memmap::write_map(m, g.file);
}

void map_reset_for_tests() { g = State{}; }

}  // namespace romweave
