// The Intel HEX reader on arbitrary bytes, then the writer and the log over what it loaded.
// Run with -close_fd_mask=2 to keep the diagnostics quiet.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/alert.h"
#include "romweave/driver.h"
#include "romweave/hexin.h"
#include "romweave/image.h"
#include "romweave/options.h"
#include "romweave/output.h"

struct FuzzExit {
  int status;
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  romweave::romweave_reset_for_tests();
  alert_set_limit(-1);
  romweave::legend_set_input(0, "fuzz.hex");
  try {
    romweave::InputDesc d;
    d.name = "fuzz.hex";
    if (size > 0 && data[0] & 1) d.shift = -0x20;
    romweave::HexSource src(reinterpret_cast<const char*>(data), size);
    romweave::read_hex(src, d, 0);
    if (romweave::image_block_count() < 4096) {
      romweave::StringSink hex;
      romweave::write_hex(romweave::hex_settings(romweave::config()), hex.sink());
      std::string log;
      romweave::log_report(romweave::config(), log);
    }
  } catch (const FuzzExit&) {
  }
  romweave::romweave_reset_for_tests();
  return 0;
}
