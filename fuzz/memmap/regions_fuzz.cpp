// The region file reader on arbitrary bytes, then a picture of those regions over ranges
// taken from the same bytes. Run with -close_fd_mask=2 to keep the diagnostics quiet.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/alert.h"
#include "common/program.h"
#include "memmap/mapfile.h"
#include "memmap/svgmap.h"

namespace {
struct FuzzExit {
  int status;
};
}  // namespace

[[noreturn]] void program_exit(int status) { throw FuzzExit{status}; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  alert_set_limit(-1);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    memmap::Map m;
    m.regions = memmap::parse_regions(text, "fuzz.txt");
    m.owners = {{"a\xFF<&", memmap::Kind::input}, {"fill", memmap::Kind::fill}};
    m.output = std::string(text.substr(0, 40));
    // Every eight bytes give one range: start, length (up to 64 KB), owner.
    for (std::size_t i = 0; i + 8 <= size && m.ranges.size() < 2000; i += 8) {
      const std::uint32_t start = std::uint32_t(data[i]) << 24 | std::uint32_t(data[i + 1]) << 16 |
                                  std::uint32_t(data[i + 2]) << 8 | data[i + 3];
      const std::uint32_t length = std::uint32_t(data[i + 4]) << 8 | data[i + 5];
      m.ranges.push_back({start, length, data[i + 6] % 3u});
    }
    // Ranges must not overlap: keep the ones that do not.
    std::sort(m.ranges.begin(), m.ranges.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    std::vector<memmap::Range> kept;
    std::uint64_t end = 0;
    for (const auto& r : m.ranges)
      if (r.start >= end) {
        kept.push_back(r);
        end = std::uint64_t(r.start) + r.length;
      }
    m.ranges = kept;
    const memmap::Picture p = memmap::draw(m);
    if (p.svg.size() > (std::size_t(8) << 20)) __builtin_trap();
  } catch (const FuzzExit&) {
  }
  return 0;
}
