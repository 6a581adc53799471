// Zero-filled allocation that reports failure and never returns a null block.
#pragma once
#include <cstddef>

// A failed allocation writes "can't allocate %u bytes of memory" to standard error
// and ends the run through program_exit with status 1.
void* alloc_mem(std::size_t size);
