// Zero-filled allocation; a failure is reported and ends the run.
#include "common/alloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "common/program.h"

void* alloc_mem(std::size_t size) {
  void* p = std::calloc(size ? size : 1, 1);
  if (!p) {
    // Written directly: the diagnostics module itself allocates through here.
    std::fprintf(stderr, "can't allocate %u bytes of memory\n", unsigned(size));
    std::fflush(stderr);
    program_exit(1);
  }
  return p;
}

#ifdef _WIN32

void* alloc_pages(std::size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }
void free_pages(void* p, std::size_t) {
  if (p != nullptr) VirtualFree(p, 0, MEM_RELEASE);
}

#else

namespace {
constexpr std::size_t kLargePage = std::size_t{1} << 21;
std::size_t whole_pages(std::size_t size) {
  const auto page = std::size_t(sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}
}  // namespace

// A large table is mapped with a large page's worth to spare, so that an aligned start can
// be cut out of it; the spare ends go back at once and free_pages unmaps just the table.
void* alloc_pages(std::size_t size) {
  size = whole_pages(size);
  const bool large = size >= kLargePage;
  const std::size_t mapped = large ? size + kLargePage : size;
  void* m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  if (!large) return m;
  const auto start = reinterpret_cast<std::uintptr_t>(m);
  const std::uintptr_t aligned = (start + kLargePage - 1) & ~std::uintptr_t{kLargePage - 1};
  if (aligned != start) munmap(m, aligned - start);
  if (const std::size_t tail = start + mapped - (aligned + size); tail != 0)
    munmap(reinterpret_cast<void*>(aligned + size), tail);
  void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(p, size, MADV_HUGEPAGE);  // a hint: without large pages the table works the same
#endif
  return p;
}

void free_pages(void* p, std::size_t size) {
  if (p != nullptr) munmap(p, whole_pages(size));
}

#endif
