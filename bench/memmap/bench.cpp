// Draws two maps of a 4 MB image with 1,000 used ranges many times and prints, for each,
// the median time of one drawing and the size of the SVG:
// - mixed: a few large ranges among many small ones, with short gaps (most are merged);
// - breaks: ranges behind gaps of an eighth of what is left each, then packed ones: about
//   a hundred breaks, near the most that 4 MB allows (a break stands for at least a
//   twentieth of the stretches kept to scale).
// Usage: memmap_bench [repetitions] [directory to keep one picture of each]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/program.h"
#include "memmap/svgmap.h"

[[noreturn]] void program_exit(int status) { std::exit(status); }

namespace {

memmap::Map base_map() {
  memmap::Map m;
  m.output = "bench.hex";
  for (unsigned i = 0; i < 8; ++i) m.owners.push_back({"input" + std::to_string(i) + ".hex", memmap::Kind::input});
  m.owners.push_back({"Filled ROM", memmap::Kind::fill});
  m.owners.push_back({"Stored serial code", memmap::Kind::serial});
  m.regions = {{"flash", 0, 0x300000}, {"ext", 0x300000, 0x80000}};
  return m;
}

// A fixed sequence of lengths and gaps, so every run draws the same picture.
memmap::Map mixed() {
  memmap::Map m = base_map();
  std::uint32_t seed = 12345, a = 0;
  for (unsigned i = 0; i < 999; ++i) {
    seed = seed * 1103515245u + 12345u;
    const std::uint32_t len = i % 100 == 0 ? 0x20000 + (seed >> 20) : 16 + (seed >> 24);
    m.ranges.push_back({a, len, (seed >> 16) % 10});
    a += len + ((seed >> 8) & 0x7FF);
  }
  m.ranges.push_back({0x3FF000, 0x1000, 9});
  return m;
}

memmap::Map breaks() {
  memmap::Map m = base_map();
  std::uint64_t a = 0, left = 0x380000;
  for (unsigned i = 0; i < 1000 && a < 0x400000; ++i) {
    m.ranges.push_back({std::uint32_t(a), 64, i % 10});
    const std::uint64_t gap = std::max<std::uint64_t>(left / 8, 64);
    a += 64 + gap;
    left = left > gap + 64 ? left - gap - 64 : 0;
  }
  return m;
}

void run(const char* name, const memmap::Map& m, int reps, const char* keep_dir) {
  std::vector<double> ms;
  memmap::Picture p;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    p = memmap::draw(m);
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  if (keep_dir != nullptr) {
    const std::string path = std::string(keep_dir) + "/" + name + ".svg";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(p.svg.data(), 1, p.svg.size(), f);
      std::fclose(f);
    }
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-7s %zu ranges, %u merged, %u breaks: median %.3f ms (min %.3f, max %.3f, %d drawings); SVG %zu bytes\n",
              name, m.ranges.size(), p.merged, p.breaks, ms[ms.size() / 2], ms.front(), ms.back(), reps,
              p.svg.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 51;
  const char* keep = argc > 2 ? argv[2] : nullptr;
  run("mixed", mixed(), reps, keep);
  run("breaks", breaks(), reps, keep);
  return 0;
}
