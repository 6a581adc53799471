// The record reader and every printer of dump, on arbitrary bytes: two passes over the
// input, so that byte orders and versions carried from a first file meet a second one.
#include <cstdint>
#include <cstdio>
#include <span>

#include "common/program.h"
#include "dump/dump.h"

// dump_input reports failures to its caller and never ends the run itself.
[[noreturn]] void program_exit(int) { __builtin_trap(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  dump::reset_for_tests();
  dump::set_output(sink);
  dump::set_verbose(size & 1);
  for (int pass = 0; pass < 2; ++pass) {
    objfile::Input in(std::span<const std::uint8_t>(data, size));
    dump::Failure f;
    if (!dump::dump_input(in, f)) break;
  }
  return 0;
}
