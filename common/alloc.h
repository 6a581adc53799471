// Zero-filled allocation that reports failure and never returns a null block, and large
// zero-filled tables taken from the host in whole pages.
#pragma once
#include <cstddef>

// A failed allocation writes "can't allocate %u bytes of memory" to standard error
// and ends the run through program_exit with status 1.
void* alloc_mem(std::size_t size);

// Zero-filled memory straight from the host, for a table of a megabyte or more that is
// filled as it is used. Where the host offers large pages for it, a table of 2 MB or more
// is aligned to them and asks for them, so that filling it takes a few page faults rather
// than one per 4 KB (the pages are zero already; nothing clears them again). Null when the
// host refuses. Hand it back with free_pages and the same size.
void* alloc_pages(std::size_t size);
void free_pages(void* p, std::size_t size);
