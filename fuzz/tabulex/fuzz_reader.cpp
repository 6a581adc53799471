// Feeds arbitrary bytes to the cross-reference data reader and prints the listing, with
// the page length and width taken from the first two bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/alert.h"
#include "common/program.h"
#include "tabulex/tabulex.h"

namespace {
struct Exit {
  int status;
};
}  // namespace

[[noreturn]] void program_exit(int status) { throw Exit{status}; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* sink = [] {
    alert_set_limit(-1);  // a run without a catalogue reports errors; none may end the target
    return std::fopen("/dev/null", "w");
  }();
  if (size < 3) return 0;
  tabulex::reset();
  tabulex::set_page(static_cast<std::int16_t>(data[0] % 40), static_cast<std::int16_t>(data[1] % 100));
  tabulex::set_heading("fuzz");
  tabulex::add_exclusion("_L0");
  tabulex::add_ignored_prefix("lib");
  std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data + 2), size - 2, "r");
  if (!in) return 0;
  try {
    tabulex::read_data(in, "fuzz");
    tabulex::write_listing(sink);
  } catch (const Exit&) {
  }
  std::fclose(in);
  tabulex::reset();
  return 0;
}
