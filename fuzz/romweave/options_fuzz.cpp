// The option readers and the input specification reader on arbitrary text. The first byte
// picks the reader; options with small ranges are then applied to a small image.
#include <cstdint>
#include <string>

#include "common/alert.h"
#include "romweave/driver.h"
#include "romweave/hexin.h"
#include "romweave/image.h"
#include "romweave/ops.h"
#include "romweave/options.h"

// program_exit in fuzz_exit.cpp throws its own definition of this type, so both must stay
// identical and outside any unnamed namespace, or the catch below would not match.
struct FuzzExit {
  int status;
};

namespace {

// A reversed range passes; otherwise 0 to 0xFFFF is accepted and 0 to 0x10000 is not.
bool small(std::uint64_t start, std::uint64_t end) { return end < start || end - start < 0x10000; }

// One wide range, or a serial with more than 64 repetitions, makes the caller skip every operation
// for this input.
bool all_small() {
  auto& c = romweave::config();
  for (const auto& d : c.ck.items())
    if (!small(d.start, d.end)) return false;
  for (const auto& d : c.fill.items())
    if (!small(d.start, d.end)) return false;
  for (const auto& d : c.find.items())
    if (!small(d.start, d.end)) return false;
  for (const auto& d : c.serial.items())
    if (d.repetitions > 64) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  romweave::romweave_reset_for_tests();
  alert_set_limit(-1);
  const std::string arg(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    // The first byte holds three choices: 0x6B gives unit 3 (6 % 4 + 1), forced on (bit 3) and
    // reader 3, the serial one.
    romweave::config().unit = 1 + (data[0] >> 4) % 4;
    const bool forced = data[0] & 8;
    switch (data[0] & 7) {
      case 0: romweave::read_ck("-CK" + arg, forced); break;
      case 1: romweave::read_fill("-FILL" + arg); break;
      case 2: romweave::read_find("-FIND" + arg); break;
      case 3: romweave::read_serial("-SERIAL" + arg, forced); break;
      case 4: romweave::read_string("-STRING" + arg, forced); break;
      case 5: romweave::read_format("-FORMAT=" + arg); break;
      // Both 6 and 7 land here.
      default: {
        romweave::InputDesc d;
        romweave::parse_input_spec(arg, d, romweave::config().unit);
        break;
      }
    }
    // Addresses 0 to 63 get a varied pattern cut to eight bits, so address 7 holds 259 - 256 = 3.
    for (std::uint32_t a = 0; a < 64; ++a) store_byte(std::uint8_t(a * 37), a, romweave::OWN_INPUT);
    if (all_small()) {
      romweave::run_finds(romweave::config(), nullptr);
      romweave::run_serials(romweave::config());
      romweave::run_strings(romweave::config());
      romweave::reserve_checksums(romweave::config());
      romweave::run_fills(romweave::config());
      romweave::compute_checksums(romweave::config());
    }
  } catch (const FuzzExit&) {
  }
  romweave::romweave_reset_for_tests();
  return 0;
}
