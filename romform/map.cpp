// The picture is drawn from what the loading pass stored, not from the paged image: a
// later store takes over the bytes of an earlier one, as it does in the image, so every
// byte has the owner that wrote it last.
#include "romform/map.h"

#include <map>
#include <vector>

#include "common/alert.h"
#include "common/format.h"
#include "common/msgno.h"
#include "memmap/mapfile.h"
#include "memmap/svgmap.h"

namespace romform {
namespace {

struct Piece {
  std::uint64_t end;
  unsigned owner;
};

struct State {
  bool wanted = false;
  std::string file;
  bool regions_given = false;
  std::vector<memmap::Region> regions;
  std::vector<memmap::Owner> owners;
  std::map<std::string, unsigned, std::less<>> by_name;
  std::map<std::uint64_t, Piece> pieces;  // by first address; never overlapping
  std::vector<std::string> checksums;
};
State g;

unsigned owner_index(std::string_view name, memmap::Kind kind) {
  const auto it = g.by_name.find(name);
  if (it != g.by_name.end()) return it->second;
  const unsigned n = unsigned(g.owners.size());
  g.owners.push_back({std::string(name), kind});
  g.by_name.emplace(std::string(name), n);
  return n;
}

void paint(std::uint64_t a, std::uint64_t b, unsigned owner) {
  if (a >= b) return;
  auto it = g.pieces.lower_bound(a);
  // The run just before that ends at a, in the same owner, simply grows (the usual case:
  // text records of one psect one after the other).
  if (it != g.pieces.begin()) {
    auto prev = std::prev(it);
    if (prev->second.end == a && prev->second.owner == owner && (it == g.pieces.end() || it->first >= b)) {
      prev->second.end = b;
      return;
    }
    if (prev->second.end > a) it = prev;
  }
  while (it != g.pieces.end() && it->first < b) {
    const std::uint64_t start = it->first;
    const Piece p = it->second;
    it = g.pieces.erase(it);
    if (start < a) g.pieces.emplace(start, Piece{a, p.owner});
    if (p.end > b) it = g.pieces.emplace(b, Piece{p.end, p.owner}).first;
  }
  g.pieces.emplace(a, Piece{b, owner});
}

}  // namespace

void map_file_option(std::string_view file) {
  g.wanted = true;
  g.file = std::string(file);
}

void map_regions_option(std::string_view file) {
  g.regions_given = true;
  g.regions = memmap::read_regions(std::string(file));
}

bool map_regions_without_map() { return g.regions_given && !g.wanted; }

void map_note(std::string_view psect, std::uint32_t address, std::size_t length) {
  if (!g.wanted || length == 0) return;
  const unsigned owner = owner_index(psect.empty() ? std::string_view("(no psect)") : psect, memmap::Kind::psect);
  paint(address, std::min<std::uint64_t>(std::uint64_t(address) + length, std::uint64_t(1) << 32), owner);
}

void map_note_checksum(std::uint32_t start, std::uint32_t end, std::uint32_t dest, unsigned bits,
                       std::uint32_t value) {
  if (!g.wanted) return;
  paint(dest, std::min<std::uint64_t>(std::uint64_t(dest) + bits / 8, std::uint64_t(1) << 32),
        owner_index("checksum", memmap::Kind::checksum));
  g.checksums.push_back(format_args("%u-bit checksum of %Xh to %Xh = %0*Xh at %Xh", bits, start, end,
                                    int(bits / 4), value, dest));
}

void write_map(const std::string& output_name) {
  if (!g.wanted) return;
  memmap::Map m;
  m.owners = g.owners;
  for (const auto& [start, p] : g.pieces) {
    if (!m.ranges.empty() && m.ranges.back().owner == p.owner &&
        m.ranges.back().start + m.ranges.back().length == start)
      m.ranges.back().length += p.end - start;
    else
      m.ranges.push_back({std::uint32_t(start), p.end - start, p.owner});
  }
  m.regions = g.regions;
  m.output = output_name;
  m.checksums = g.checksums;
  memmap::write_map(m, g.file);
}

void map_reset_for_tests() { g = State{}; }

}  // namespace romform
