// Draws the map of a 4 MB image with 1,000 used ranges (a few large, most small) many
// times and prints the median time of one drawing and the size of the SVG.
// Usage: memmap_bench [repetitions] [file.svg to keep one picture]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/program.h"
#include "memmap/svgmap.h"

[[noreturn]] void program_exit(int status) { std::exit(status); }

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 51;
  memmap::Map m;
  m.output = "bench.hex";
  for (unsigned i = 0; i < 8; ++i) m.owners.push_back({"input" + std::to_string(i) + ".hex", memmap::Kind::input});
  m.owners.push_back({"Filled ROM", memmap::Kind::fill});
  m.owners.push_back({"Stored serial code", memmap::Kind::serial});
  m.regions = {{"flash", 0, 0x300000}, {"ext", 0x300000, 0x80000}};
  // A fixed sequence of lengths and gaps, so every run draws the same picture.
  std::uint32_t seed = 12345, a = 0;
  for (unsigned i = 0; i < 1000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const std::uint32_t len = i % 100 == 0 ? 0x20000 + (seed >> 20) : 16 + (seed >> 24);
    m.ranges.push_back({a, len, (seed >> 16) % 10});
    a += len + ((seed >> 8) & 0x7FF);
  }
  m.ranges.push_back({0x3FF000, 0x1000, 9});
  std::vector<double> ms;
  std::size_t size = 0;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const memmap::Picture p = memmap::draw(m);
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    size = p.svg.size();
    if (r == 0 && argc > 2) {
      if (std::FILE* f = std::fopen(argv[2], "wb")) {
        std::fwrite(p.svg.data(), 1, p.svg.size(), f);
        std::fclose(f);
      }
    }
  }
  std::sort(ms.begin(), ms.end());
  std::printf("ranges %zu, 0h to 3FFFFFh: median %.3f ms, min %.3f ms, max %.3f ms over %d drawings; SVG %zu bytes\n",
              m.ranges.size(), ms[ms.size() / 2], ms.front(), ms.back(), reps, size);
  return 0;
}
