// Fuzz target for the loading pass: object bytes from the fuzzer are read with a few
// option sets picked by the first byte, then the image is prepared (checksums included)
// and written as Intel HEX to a scratch file.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "common/alert.h"
#include "common/alert_testing.h"
#include "common/osdep.h"
#include "common/outfile.h"
#include "common/program.h"
#include "objfile/reader.h"
#include "romform/image.h"
#include "romform/load.h"
#include "romform/settings.h"
#include "romform/writers.h"

namespace {
struct Exit {
  int status;
};
std::string g_swap, g_out_name;
OutFile g_out;
}  // namespace

[[noreturn]] void program_exit(int status) { throw Exit{status}; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace romform;
  if (size < 1) return 0;
  if (g_swap.empty()) {
    g_swap = temp_file_name().value_or("romform-fuzz.swap");
    g_out_name = temp_file_name().value_or("romform-fuzz.out");
  }
  alert_reset_for_tests();
  alert_set_limit(1000000);
  settings_reset_for_tests();
  loaded_reset_for_tests();
  const std::uint8_t mode = data[0];
  g_set.seg_table = mode & 1;
  g_set.seg_exe = mode & 2;
  g_set.long_reloc = mode & 4;
  g_set.program = mode & 8;
  g_set.fill = mode & 16 ? 0x123456 : 0;
  g_set.rec_align = mode & 32 ? 4 : 0;
  g_set.crc_loader = mode & 64;
  g_set.sa_lines = mode & 128;
  g_set.swap_name = g_swap;
  // A checksum over the start of the image exercises the reads of unwritten pages.
  parse_checksum_specs("0-3FF 400-401");
  try {
    if (!g_out.open(g_out_name, true)) return 0;
    image::init(g_set.fill);
    objfile::Input in(std::span<const std::uint8_t>(data + 1, size - 1));
    Output out{g_set, g_load, g_files, g_order, g_out};
    load_pass(in, out);
    prepare_output(out);
    write_intel_hex(out);
  } catch (const Exit&) {
  }
  image::release();
  g_out.abandon();
  return 0;
}
