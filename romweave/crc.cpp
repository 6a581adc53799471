// Table-driven CRCs. A reflected model keeps its register reflected and takes eight bytes
// a step through eight tables (each byte's effect after 0 to 7 more bytes); a model in
// the polynomial's own bit order keeps the register in its low `width` bits and takes one
// byte a step.
#include "romweave/crc.h"

#include <array>
#include <cstring>

namespace romweave {
namespace {

// Looks up a CRC model by its code, then runs bytes through a register with that model's tables. A
// Crc may take its data in several update calls, since the register is kept between them, and
// value leaves it unchanged. Each model's tables are built at its first update and shared by all
// later ones.
constexpr std::size_t kModels = std::size(kCrcModels);
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

std::uint32_t reflect(std::uint32_t v, unsigned bits) {
  std::uint32_t r = 0;
  for (unsigned i = 0; i < bits; ++i, v >>= 1) r = r << 1 | (v & 1);
  return r;
}

// Width 32 is set apart because shifting a 32-bit value by 32 is undefined.
std::uint32_t mask_of(unsigned width) { return width >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << width) - 1; }

Tables make_tables(const CrcModel& m) {
  Tables t{};
  if (m.reflected) {
    // The register shifts right, so the polynomial is mirrored as well: 0x8005 at width 16 becomes
    // 0xA001.
    const std::uint32_t poly = reflect(m.poly, m.width);
    for (std::uint32_t b = 0; b < 256; ++b) {
      std::uint32_t r = b;
      for (int k = 0; k < 8; ++k) r = r & 1 ? r >> 1 ^ poly : r >> 1;
      t[0][b] = r;
    }
    // Each table carries the one before it through one more zero byte.
    for (std::size_t s = 1; s < 8; ++s)
      for (std::uint32_t b = 0; b < 256; ++b) t[s][b] = t[s - 1][b] >> 8 ^ t[0][t[s - 1][b] & 0xFF];
  } else {
    const std::uint32_t top = std::uint32_t{1} << (m.width - 1), mask = mask_of(m.width);
    for (std::uint32_t b = 0; b < 256; ++b) {
      std::uint32_t r = b << (m.width - 8);
      for (int k = 0; k < 8; ++k) r = (r & top ? r << 1 ^ m.poly : r << 1) & mask;
      t[0][b] = r;
    }
  }
  return t;
}

const Tables& tables(const CrcModel& m) {
  static std::array<Tables, kModels> all;
  static std::array<bool, kModels> made{};
  // The index comes from the address, so `m` must be an element of kCrcModels itself; a copy would
  // give a meaningless index.
  const std::size_t i = std::size_t(&m - kCrcModels);
  if (!made[i]) {
    all[i] = make_tables(m);
    made[i] = true;
  }
  return all[i];
}

}  // namespace

const CrcModel* crc_model(int algorithm) {
  for (const CrcModel& m : kCrcModels)
    if (m.code == algorithm) return &m;
  return nullptr;
}

Crc::Crc(const CrcModel& m, std::uint32_t init)
    : m_(m), reg_(m.reflected ? reflect(init & mask_of(m.width), m.width) : init & mask_of(m.width)) {}

void Crc::update(const std::uint8_t* p, std::size_t n) {
  const Tables& t = tables(m_);
  std::uint32_t r = reg_;
  if (m_.reflected) {
    for (; n >= 8; n -= 8, p += 8) {
      const std::uint32_t lo = r ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                    std::uint32_t(p[3]) << 24);
      // p[0] has seven bytes after it in the step and so uses t[7]; p[7] has none and uses t[0].
      r = t[7][lo & 0xFF] ^ t[6][lo >> 8 & 0xFF] ^ t[5][lo >> 16 & 0xFF] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
          t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n > 0; --n, ++p) r = r >> 8 ^ t[0][(r ^ *p) & 0xFF];
  } else {
    const unsigned shift = m_.width - 8;
    const std::uint32_t mask = mask_of(m_.width);
    for (; n > 0; --n, ++p) r = (r << 8 ^ t[0][(r >> shift ^ *p) & 0xFF]) & mask;
  }
  reg_ = r;
}

// A reflected register already holds the result in its output order.
std::uint32_t Crc::value() const { return (reg_ ^ m_.xorout) & mask_of(m_.width); }

}  // namespace romweave
