// Image operations. Every byte goes through store_byte, so the fixed order of the steps
// and the overlap rules decide who wins; scans walk the blocks, never the address space,
// so wide ranges over a sparse image stay cheap.
#include "romweave/ops.h"

#include <cstring>
#include <optional>
#include <string>

#include "common/alert.h"
#include "common/format.h"
#include "romweave/crc.h"
#include "romweave/image.h"
#include "common/msgno.h"
#include "romweave/options.h"

namespace romweave {
namespace {

// A null log turns the report off, so the callers build their text without testing for a log file
// themselves.
void log_text(std::string* log, const std::string& s) {
  if (log != nullptr) *log += s;
}

// Stores the trailing bytes n-1 down to 0 of `code` from `address` on; returns the next address.
std::uint32_t store_trailing(std::uint32_t address, std::uint32_t code, unsigned n, std::uint8_t owner) {
  // Counting k down puts the high byte first: code 1234 (hex) with n = 2 stores 12, then 34.
  // Places from 4 up are stored as zero, since shifting a 32-bit value by 32 or more is undefined.
  for (unsigned k = n; k-- > 0;) store_byte(k < 4 ? std::uint8_t(code >> (8 * k)) : 0, address++, owner);
  return address;
}

// Tries aligned positions from f.start on, jumping over the gaps between blocks, and reads each
// candidate through find_cell so that it may run across a block edge. p has 64 bits, so a step
// past FFFFFFFF ends the search instead of wrapping to 0.
void run_find(FindDesc& f, std::string* log) {
  const int digits = int(2 * f.width);
  log_text(log, format_args("\n Search results for %s (%0*lXh & %0*lXh):", f.title, digits, f.code, digits, f.mask));
  // Eight bytes are a case of their own because a shift by 64 is undefined.
  const std::uint64_t value_mask = f.width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * f.width)) - 1;
  std::uint64_t p = f.start;
  // read_find rounds the start up and can carry it past 32 bits; the clamp keeps the lookup from
  // wrapping round to low addresses.
  Block* b = image_block_from(std::uint32_t(p > 0xFFFFFFFFu ? 0xFFFFFFFFu : p));
  while (b != nullptr && p < f.end) {
    if (p > std::uint64_t{b->base} + 63) {
      b = b->next;
      continue;
    }
    if (p < b->base) {
      // Moves p by whole steps to the first position at or above the block. With p = 144, an
      // alignment of 48 and a block at 256, the move is (112 + 47) / 48 * 48 = 144, which gives
      // 288.
      p += (b->base - p + f.align - 1) / f.align * f.align;
      continue;
    }
    // The cell at the lowest address becomes the highest byte, so the value reads like the digits
    // of the option.
    std::uint64_t value = 0;
    unsigned k = 0;
    for (; k < f.width && p + k <= 0xFFFFFFFFu; ++k) {
      const std::optional<Cell> c = find_cell(std::uint32_t(p + k));
      // An owner byte up to OWN_REPLACED ends the read with k below the width, so the position
      // cannot match. Input codes start at 8; cells that already carry OWN_REPLACED are not
      // matched again.
      if (!c || c->owner <= OWN_REPLACED) break;
      value = value << 8 | c->data;
    }
    if (k == f.width && (value & value_mask & f.mask) == (f.code & f.mask)) {
      ++f.matches;
      if (f.warn) alert_msg(MSG_ROMWEAVE_FOUND, f.title, digits, value, std::uint32_t(p));
      log_text(log, format_args("\n  found (%0*lXh) at address %lXh", digits, value, std::uint32_t(p)));
      if (f.replace_mask != 0) {
        // Bits set in the replace mask come from the new code, the others stay as found: 1234 with
        // code ABCD and mask 00FF becomes 12CD.
        const std::uint64_t v = ((value & ~f.replace_mask) | (f.replace_code & f.replace_mask)) & value_mask;
        for (unsigned i = 0; i < f.width; ++i)
          store_byte(std::uint8_t(v >> (8 * (f.width - 1 - i))), std::uint32_t(p + i), OWN_REPLACED);
        log_text(log, format_args(", replaced with (%0*lXh)", digits, v));
      }
    }
    // The step is the alignment, not the width, so with alignment 1 the positions inside a match
    // are tried as well.
    p += f.align;
  }
  if (f.matches == 0) log_text(log, "\n  No occurances found.");
}

// The result cut to the checksum's width, recorded and stored over its reservation.
bool store_result(CkDesc& ck, std::uint32_t sum) {
  // Width 4 needs no cut, and a shift by 32 would be undefined. With width 2 the sum 12345 (hex)
  // becomes 2345.
  if (ck.width < 4) sum &= (std::uint32_t{1} << (8 * ck.width)) - 1;
  // Until here value holds the initial value that compute starts from, so a descriptor must not be
  // computed twice; done keeps compute_checksums from doing that.
  ck.value = sum;
  ck.done = true;
  for (unsigned i = 0; i < ck.width; ++i) {
    // i follows the addresses, byte the significance: 1234 (hex) in two bytes is stored as 12, 34
    // when big_endian is set and as 34, 12 otherwise.
    const unsigned byte = ck.big_endian ? ck.width - 1 - i : i;
    // Steps over the trailing bytes that reserve_checksums placed after each result byte: with
    // trail_count 1 the bytes go to dest, dest + 2 and so on. Both functions must keep the same
    // layout.
    store_byte(std::uint8_t(sum >> (8 * byte)), ck.dest + i * (ck.trail_count + 1u), OWN_CK_RESULT);
  }
  return true;
}

// The sums of the bytes at places 0, 1, 2 and 3 of each group of four, over 64 bytes.
void place_sums(const std::uint8_t* d, std::uint32_t place[4]) {
#ifdef ROMWEAVE_IMAGE_SSE2
  const __m128i zero = _mm_setzero_si128();
  __m128i sums[4] = {zero, zero, zero, zero};
  // The mask keeps one byte of each 32-bit lane; the sum of absolute differences against zero then
  // adds the kept bytes within each 64-bit half.
  for (unsigned i = 0; i < 64; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    for (int k = 0; k < 4; ++k)
      sums[k] = _mm_add_epi64(sums[k], _mm_sad_epu8(_mm_and_si128(v, _mm_set1_epi32(int(0xFFu << (8 * k)))), zero));
  }
  // Joins the two halves. A place covers 16 bytes, so its sum is at most 16 * 255 = 4080.
  for (int k = 0; k < 4; ++k)
    place[k] = std::uint32_t(_mm_cvtsi128_si32(sums[k]) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums[k], sums[k])));
#else
  place[0] = place[1] = place[2] = place[3] = 0;
  for (unsigned i = 0; i < 64; ++i) place[i % 4] += d[i];
#endif
}

// Checksum term of one byte: the byte, shifted by its place in a group of |algorithm| bytes.
std::uint32_t term(int algorithm, std::uint8_t b, std::uint32_t x) {
  // The group must not be 0, or the modulus divides by zero; read_ck deactivates algorithm 0.
  // Taking the low eight address bits changes nothing for groups of 1, 2 and 4, while groups of 3
  // start afresh at each multiple of 256.
  const unsigned group = unsigned(algorithm < 0 ? -algorithm : algorithm);
  return std::uint32_t(b) << (8 * ((x & 0xFF) % group));
}

// A CRC over the used cells of the range in address order (unused cells are left out, as
// the gaps between blocks are); nothing when the range holds a reservation not yet computed.
std::optional<std::uint32_t> crc_of(const CkDesc& ck, const CrcModel& m, bool& unused) {
  Crc crc(m, ck.has_initial ? ck.value : m.init);
  for (Block* b = image_block_from(ck.start); b != nullptr && b->base <= ck.end; b = b->next) {
    const unsigned first = ck.start > b->base ? ck.start - b->base : 0;
    // The loop condition keeps base at or below ck.end, so the subtraction cannot wrap. A range of
    // 10 to 50 (hex) gives cells 16 to 63 of block 0 and cells 0 to 16 of block 40.
    const unsigned last = ck.end - b->base < 63 ? ck.end - b->base : 63;
    const std::size_t n = last - first + 1;
    const std::uint64_t cells = cell_bits(first, last);
    if (owner_bits(*b, OWN_RESERVED) & cells) return std::nullopt;
    if ((owner_bits(*b, OWN_UNUSED) & cells) == 0) {
      crc.update(b->data + first, n);
    } else {
      unused = true;
      for (unsigned i = first; i <= last;) {
        unsigned j = i;
        while (j <= last && b->owner[j] != OWN_UNUSED) ++j;
        // When the range starts on an unused cell, the first run is empty and the length is zero.
        crc.update(b->data + i, j - i);
        while (j <= last && b->owner[j] == OWN_UNUSED) ++j;
        i = j;
      }
    }
    // The highest block base is FFFFFFC0, so adding 63 cannot overflow.
    if (b->base + 63 >= ck.end) break;
  }
  return crc.value();
}

// One attempt at a checksum; false when the range holds a reservation not yet computed.
bool compute(CkDesc& ck) {
  std::uint32_t sum = ck.value;
  bool unused = false;
  if (const CrcModel* m = crc_model(ck.algorithm)) {
    const std::optional<std::uint32_t> crc = crc_of(ck, *m, unused);
    if (!crc) return false;
    if (unused) alert_msg(MSG_ROMWEAVE_CRC_UNUSED);
    return store_result(ck, *crc);
  }
  for (Block* b = image_block_from(ck.start); b != nullptr && b->base <= ck.end; b = b->next) {
    const unsigned first = ck.start > b->base ? ck.start - b->base : 0;
    const unsigned last = ck.end - b->base < 63 ? ck.end - b->base : 63;
    const std::uint64_t cells = cell_bits(first, last);
    // Leaves before anything is stored, so a later attempt starts again from the same ck.value.
    if (owner_bits(*b, OWN_RESERVED) & cells) return false;
    // Unlike the CRC, the sum does not leave these cells out: their data bytes are added too, and
    // the flag only brings up the message.
    if (owner_bits(*b, OWN_UNUSED) & cells) unused = true;
    std::uint32_t part = 0;
    const int group = ck.algorithm < 0 ? -ck.algorithm : ck.algorithm;
    if (first == 0 && last == 63 && (group == 1 || group == 2 || group == 4)) {
      // A whole block starts at a multiple of 64, so byte i has place i % group: the sums of
      // the places, each shifted once.
      std::uint32_t place[4];
      place_sums(b->data, place);
      if (group == 1) part = place[0] + place[1] + place[2] + place[3];
      // Bytes 01 02 03 04 give (1 + 3) + ((2 + 4) << 8) = 604 (hex), the same as the words 0201 +
      // 0403.
      if (group == 2) part = place[0] + place[2] + ((place[1] + place[3]) << 8);
      if (group == 4) part = place[0] + (place[1] << 8) + (place[2] << 16) + (place[3] << 24);
    } else if (ck.algorithm == 1 || ck.algorithm == -1) {
      for (unsigned i = first; i <= last; ++i) part += b->data[i];
    } else {
      for (unsigned i = first; i <= last; ++i) part += term(ck.algorithm, b->data[i], b->base + i);
    }
    // A negative algorithm subtracts. The arithmetic wraps at 2^32 and store_result cuts it: from
    // 0, bytes adding up to 3 give FD in a one-byte checksum.
    sum = ck.algorithm < 0 ? sum - part : sum + part;
    if (b->base + 63 >= ck.end) break;
  }
  if (unused) alert_msg(MSG_ROMWEAVE_CHECKSUM_UNUSED);
  return store_result(ck, sum);
}

}  // namespace

void run_finds(Config& cfg, std::string* log) {
  auto finds = cfg.find.items();
  if (finds.empty()) return;
  log_text(log, "### OP Code find / replace results ###");
  // Runs from the last option to the first, so a later -FIND sees the image before an earlier one
  // changes it.
  for (std::size_t i = finds.size(); i-- > 0;)
    if (finds[i].active) run_find(finds[i], log);
  log_text(log, "\n\n");
}

void run_serials(const Config& cfg) {
  auto serials = cfg.serial.items();
  for (std::size_t i = serials.size(); i-- > 0;) {
    const SerialDesc& s = serials[i];
    if (!s.active) continue;
    const std::uint8_t owner = std::uint8_t(OWN_SERIAL | (s.forced ? kForced : 0));
    std::uint32_t address = s.address;
    std::uint64_t value = s.value;
    // A count of zero or less stores nothing. Value 0001 with increment 1, interval 2 and three
    // repetitions gives 00 01 00 02 00 03; only the low s.count bytes of the running value are
    // stored, so FF in one byte goes on to 00.
    for (std::int32_t r = 0; r < s.repetitions; ++r) {
      for (unsigned k = 0; k < s.count; ++k)
        store_byte(std::uint8_t(value >> (8 * (s.count - 1 - k))), address + k, owner);
      address += s.interval;
      value += s.increment;
    }
  }
}

void run_strings(const Config& cfg) {
  auto strings = cfg.strings.items();
  for (std::size_t i = strings.size(); i-- > 0;) {
    const StringDesc& s = strings[i];
    if (!s.active) continue;
    const std::uint8_t forced = s.forced ? kForced : 0;
    std::uint32_t address = s.address;
    // The loop includes k == size, which stores a closing zero, and trailing code follows that
    // zero too: "AB" with trailing byte 34 becomes 41 34 42 34 00 34.
    for (std::size_t k = 0; k <= s.text.size(); ++k) {
      store_byte(k < s.text.size() ? std::uint8_t(s.text[k]) : 0, address++, std::uint8_t(OWN_STRING | forced));
      address = store_trailing(address, s.trail_code, s.trail_count, std::uint8_t(OWN_TRAILING | forced));
    }
  }
}

// Claims the result cells before any checksum is computed: the OWN_RESERVED mark is what makes
// compute wait when a range covers a result that is still open.
void reserve_checksums(const Config& cfg) {
  for (const CkDesc& ck : cfg.ck.items()) {
    if (!ck.active) continue;
    const std::uint8_t forced = ck.forced ? kForced : 0;
    std::uint32_t address = ck.dest;
    for (unsigned i = 0; i < ck.width; ++i) {
      store_byte(0, address++, std::uint8_t(OWN_RESERVED | forced));
      address = store_trailing(address, ck.trail_code, ck.trail_count, std::uint8_t(OWN_TRAILING | forced));
    }
  }
}

void run_fills(const Config& cfg) {
  const unsigned L = cfg.record_length;
  for (const FillDesc& f : cfg.fill.items()) {
    if (!f.active || f.count == 0) continue;
    if (!f.data_only) {
      // Fill takes only unused cells and never raises a message, so whole blocks are
      // filled directly (as store_byte would with owner 1).
      for (std::uint64_t base = f.start & ~std::uint64_t{63}; base <= f.end; base += 64) {
        // Creates missing blocks, so the whole range ends up in the image. base has 64 bits, so
        // the loop ends after block FFFFFFC0 instead of starting over at 0.
        Block* b = image_block(std::uint32_t(base));
        const unsigned first = f.start > base ? unsigned(f.start - base) : 0;
        const unsigned last = f.end - base < 63 ? unsigned(f.end - base) : 63;
        if ((owner_bits(*b, OWN_UNUSED) & cell_bits(first, last)) == 0) continue;
        if (f.count == 1 && first == 0 && last == 63) {
          std::uint64_t owners[8];
          std::memcpy(owners, b->owner, 64);
          // OWN_UNUSED is 0, so eight zero words mean that all 64 cells are free.
          if ((owners[0] | owners[1] | owners[2] | owners[3] | owners[4] | owners[5] | owners[6] | owners[7]) == 0) {
            std::memset(b->data, f.pattern[0], 64);  // a block that holds nothing yet
            std::memset(b->owner, OWN_FILL, 64);
            continue;
          }
          for (unsigned i = 0; i < 64; ++i) {
            const bool unused = b->owner[i] == OWN_UNUSED;
            b->data[i] = unused ? f.pattern[0] : b->data[i];
            b->owner[i] = unused ? std::uint8_t{OWN_FILL} : b->owner[i];
          }
          continue;
        }
        // The pattern is tied to the absolute address, not to the start of the range: with three
        // bytes, address 64 takes pattern[1]. k also advances over used cells to keep that phase.
        unsigned k = unsigned((base + first) % f.count);
        for (unsigned i = first; i <= last; ++i) {
          if (b->owner[i] == OWN_UNUSED) {
            b->data[i] = f.pattern[k];
            b->owner[i] = OWN_FILL;
          }
          if (++k == f.count) k = 0;
        }
      }
      continue;
    }
    // A window of L cells is filled when it holds content other than fill.
    const std::uint64_t from = std::uint64_t{f.start} / L * L;
    // Widens the range to whole windows: with L = 16, a range of 18 to 37 is scanned from 16 to
    // 47.
    const std::uint64_t to = std::uint64_t{f.end} / L * L + L - 1;
    // No window has this number, since addresses fit in 32 bits.
    std::uint64_t filled = ~std::uint64_t{0};
    for (Block* b = image_block_from(std::uint32_t(from)); b != nullptr && b->base <= to; b = b->next) {
      for (unsigned i = 0; i < 64; ++i) {
        const std::uint64_t x = std::uint64_t{b->base} + i;
        if (x < from || x > to) continue;
        const std::uint8_t owner = b->owner[i];
        // Fill does not count as content, so the cells stored below do not cause further windows
        // to be filled.
        if (owner == OWN_UNUSED || owner == OWN_FILL || x / L == filled) continue;
        filled = x / L;
        // Cuts the window back to the requested range: content at 17 with a start of 18 and L = 16
        // fills from 18 to 31, though the content itself lies outside.
        const std::uint64_t lo = filled * L > f.start ? filled * L : f.start;
        const std::uint64_t hi = filled * L + L - 1 < f.end ? filled * L + L - 1 : f.end;
        for (std::uint64_t y = lo; y <= hi; ++y) store_byte(f.pattern[y % f.count], std::uint32_t(y), OWN_FILL);
      }
    }
  }
}

// Repeats passes until one completes nothing. If A covers the result of B, the first pass may
// finish only B and the next one A. Each further pass needs a newly finished descriptor, so the
// loop ends.
void compute_checksums(Config& cfg) {
  auto cks = cfg.ck.items();
  for (bool progress = true; progress;) {
    progress = false;
    for (CkDesc& ck : cks)
      if (ck.active && !ck.done && compute(ck)) progress = true;
  }
  // What is left waits for itself or for others in a circle, such as a range that covers its own
  // reservation.
  for (const CkDesc& ck : cks)
    if (ck.active && !ck.done) alert_msg(MSG_ROMWEAVE_CHECKSUM_PENDING, ck.start, ck.end);
}

}  // namespace romweave
