// Zero-filled allocation; a failure is reported and ends the run.
#include "common/alloc.h"

#include <cstdio>
#include <cstdlib>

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
