// Readers of the image options. Fields are found by their separators anywhere in the
// argument, so the controls of -CK, -FIND and -SERIAL may come in any order.
#include "romweave/options.h"

#include "common/alert.h"
#include "common/msgno.h"
#include "common/text.h"
#include "romweave/crc.h"
#include "romweave/scan.h"

namespace romweave {
namespace {

constexpr auto npos = std::string_view::npos;
// The one configuration of the run: the readers below add descriptors to it, and the image
// operations receive it through config().
Config g;

// Reads a hex field after the separator at `sep` (npos: the separator is missing).
bool hex_after(std::string_view s, std::size_t sep, std::uint64_t& v) {
  // The npos test must come first, since npos + 1 wraps to 0 and would scan from the start of the
  // argument.
  return sep != npos && scan_hex(s, sep + 1, v);
}

// Two hex digits make one byte and an odd digit is dropped, so three digits count as 1. The cap
// keeps the result from wrapping in eight bits.
std::uint8_t trail_count_of(std::size_t digits) { return std::uint8_t(digits / 2 > 255 ? 255 : digits / 2); }

}  // namespace

Config& config() { return g; }
void config_reset_for_tests() { g = Config{}; }

// Reads the range and destination first, then looks for the controls in the text after '@'. The
// descriptor already sits in the table when an error turns up, so a failed one is marked inactive
// and the operations pass over it.
void read_ck(std::string_view s, bool forced) {
  CkDesc* d = g.ck.add();
  if (d == nullptr) {
    alert_msg(MSG_ROMWEAVE_TABLE_FULL, "-CK", unsigned(g.ck.capacity));
    return;
  }
  d->forced = forced;
  std::uint64_t start = 0, end = 0, dest = 0;
  const std::size_t eq = s.find('=');
  // Searching after '=' keeps a hyphen earlier in the argument from being taken for the one in the
  // range.
  const std::size_t dash = eq == npos ? npos : s.find('-', eq + 1);
  const std::size_t at = dash == npos ? npos : s.find('@', dash + 1);
  if (!hex_after(s, eq, start) || !hex_after(s, dash, end) || !hex_after(s, at, dest)) {
    d->active = false;
    usage_error("-CK");
    return;
  }
  d->start = scale_start(start);
  d->end = scale_end(end);
  d->dest = scale_start(dest);
  const std::string_view controls = s.substr(at + 1);
  if (const std::size_t plus = controls.find('+'); plus != npos) {
    std::uint64_t v = 0;
    if (!scan_hex(controls, plus, v)) {
      d->active = false;
      usage_error("-CK");
      return;
    }
    // Serves as the start value of a sum; for a CRC, has_initial makes it replace the initial
    // value of the model.
    d->value = std::uint32_t(v);
    d->has_initial = true;
  }
  if (const std::size_t w = find_else(controls, 'w', 'W'); w != npos) {
    std::int32_t width = 0;
    // The sign chooses the byte order: 2 stores two bytes high byte first, -2 low byte first. A
    // bad width does not return, so errors in the remaining controls are still reported; nothing
    // later sets active again.
    if (!scan_dec(controls, w + 1, width) || width == 0 || width > 4 || width < -4) {
      alert_msg(MSG_ROMWEAVE_CK_BAD_WIDTH);
      d->active = false;
    } else {
      d->width = unsigned(width < 0 ? -width : width);
      d->big_endian = width > 0;
      d->has_width = true;
    }
  }
  if (const std::size_t t = find_else(controls, 't', 'T'); t != npos) {
    std::uint64_t v = 0;
    if (!scan_hex(controls, t + 1, v)) {
      d->active = false;
      usage_error("-CK");
      return;
    }
    d->trail_code = std::uint32_t(v);
    // The number of digits sets the number of trailing bytes, so leading zeros matter: t0034 puts
    // 00 34 after each result byte, t34 only 34.
    d->trail_count = trail_count_of(count_hex_digits(controls, t + 1));
  }
  if (const std::size_t a = find_else(controls, 'g', 'G'); a != npos) {
    std::int32_t alg = 0;
    if (!scan_cint(controls, a + 1, alg)) {
      d->active = false;
      usage_error("-CK");
      return;
    }
    d->algorithm = alg;
  }
  // Comes after the width control because the width of the model, given in bits, is only a
  // default: a 16-bit CRC takes 2 bytes unless w was given. Without a model, only 1 to 4 and -1 to
  // -4 are valid.
  if (const CrcModel* m = crc_model(d->algorithm)) {
    if (!d->has_width) d->width = m->width / 8;
  } else if (d->algorithm == 0 || d->algorithm > 4 || d->algorithm < -4) {
    alert_msg(MSG_ROMWEAVE_CK_BAD_ALGORITHM, std::int32_t(d->algorithm));
    d->active = false;
  }
  // compute relies on start <= end: a reversed range inside one block would give cell_bits a first
  // cell above the last.
  if (d->end < d->start) {
    alert_msg(MSG_ROMWEAVE_CK_BAD_RANGE);
    d->active = false;
  }
}

void read_fill(std::string_view s) {
  FillDesc* d = g.fill.add();
  if (d == nullptr) {
    alert_msg(MSG_ROMWEAVE_TABLE_FULL, "-FILL", unsigned(g.fill.capacity));
    return;
  }
  std::uint64_t start = 0, end = 0;
  const std::size_t at = s.find('@');
  // The search starts after '@', so hyphens before the address part are not taken for the range.
  const std::size_t dash = at == npos ? npos : s.find('-', at + 1);
  const std::size_t eq = s.find('=');
  if (!hex_after(s, at, start) || !hex_after(s, dash, end) || eq == npos) {
    d->active = false;
    usage_error("-FILL");
    return;
  }
  d->start = scale_start(start);
  d->end = scale_end(end);
  if (d->start > d->end) {
    alert_msg(MSG_ROMWEAVE_BAD_RANGE);
    d->active = false;
  }
  const std::size_t digits = count_hex_digits(s, eq + 1);
  // An odd last digit is reported and then dropped: 123 fills with the single byte 12.
  if (digits % 2 != 0) alert_msg(MSG_ROMWEAVE_ODD_DIGITS, "-FILL");
  if (digits / 2 < 1 || digits / 2 > 8) {
    alert_msg(MSG_ROMWEAVE_CODE_LENGTH, "-FILL", 8u);
    d->active = false;
  } else {
    d->count = unsigned(digits / 2);
    // Bytes keep their written order, and run_fills picks them by address modulo count: with 1234,
    // even addresses get 12 and odd ones 34.
    for (unsigned i = 0; i < d->count; ++i)
      d->pattern[i] = std::uint8_t(text::hex_digit(s[eq + 1 + 2 * i]) << 4 | text::hex_digit(s[eq + 2 + 2 * i]));
  }
  // Only the beginning of the word is compared. Any other text brings a message but leaves the
  // descriptor as an ordinary fill.
  if (const std::size_t comma = s.find(','); comma != npos) {
    const std::string_view rest = s.substr(comma + 1);
    if (rest.empty())
      alert_msg(MSG_ROMWEAVE_NOTHING_AFTER_COMMA, "-FILL");
    else if (text::istarts_with(rest, "data"))
      d->data_only = true;
    else
      alert_msg(MSG_ROMWEAVE_BAD_AFTER_COMMA, "-FILL");
  }
}

// The code sets the width on which the mask, the replacement and its mask depend, so it is read
// first. Mask and warning controls count only before the title, whose text may hold the same
// letters.
void read_find(std::string_view s) {
  FindDesc* d = g.find.add();
  if (d == nullptr) {
    alert_msg(MSG_ROMWEAVE_TABLE_FULL, "-FIND", unsigned(g.find.capacity));
    return;
  }
  const std::size_t eq = s.find('=');
  if (eq == npos) {
    d->active = false;
    usage_error("-FIND");
    return;
  }
  const std::size_t digits = count_hex_digits(s, eq + 1);
  if (digits % 2 != 0) alert_msg(MSG_ROMWEAVE_ODD_DIGITS, "-FIND");
  if (digits / 2 < 1 || digits / 2 > 8) {
    alert_msg(MSG_ROMWEAVE_CODE_LENGTH, "-FIND", 8u);
    d->active = false;
    return;
  }
  d->width = unsigned(digits / 2);
  // A mask of up to four bytes is 32 bits wide by default, as the report shows it.
  d->mask = d->width > 4 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
  if (!scan_hex(s, eq + 1, d->code)) {
    d->active = false;
    usage_error("-FIND");
    return;
  }
  const std::size_t t = find_either(s, 't', 'T');
  const std::size_t comma = s.find(',');
  // npos is the largest size_t, so a missing title or comma passes these comparisons. An m after
  // the comma is left for the replacement.
  if (const std::size_t m = find_either(s, 'm', 'M'); m != npos && m < t && m < comma) {
    // The mask needs two digits for each byte of the code. On a mismatch the default mask stays
    // and the search remains active.
    if (count_hex_digits(s, m + 1) != 2 * d->width) {
      alert_msg(MSG_ROMWEAVE_DIGIT_COUNT);
    } else if (!scan_hex(s, m + 1, d->mask)) {
      d->active = false;
      usage_error("-FIND");
      return;
    }
  }
  if (const std::size_t w = find_either(s, 'w', 'W'); w != npos && !(t < w)) d->warn = true;
  if (t != npos) {
    std::string_view title = s.substr(t + 1);
    title = title.substr(0, title.find(','));
    // Cuts the title to 15 characters; the next lines pad shorter ones on the left to 14, so "abc"
    // gets 11 spaces in front and the report lines up.
    title = title.substr(0, 15);
    d->title.assign(title.size() < 14 ? 14 - title.size() : 0, ' ');
    d->title.append(title);
  }
  if (const std::size_t slash = s.find('/'); slash != npos) {
    std::uint64_t a = 0;
    if (!scan_hex(s, slash + 1, a)) {
      d->active = false;
      usage_error("-FIND");
      return;
    }
    d->align = std::uint32_t(a) * g.unit;
    // Alignment 0 would divide by zero when the start is rounded below, so it is set to 1 even
    // though the descriptor is already inactive.
    if (d->align == 0) {
      alert_msg(MSG_ROMWEAVE_ZERO_ALIGNMENT, "-FIND /align");
      d->active = false;
      d->align = 1;
    }
  }
  std::uint64_t start = 0, end = 0;
  const std::size_t at = s.find('@');
  const std::size_t dash = at == npos ? npos : s.find('-', at + 1);
  if (!hex_after(s, at, start) || !hex_after(s, dash, end)) {
    d->active = false;
    usage_error("-FIND");
    return;
  }
  // The later rounding works in 64 bits: a start of 101 (hex) with alignment 4 becomes 104, and
  // FFFFFFFF becomes 100000000 instead of wrapping to 0.
  const std::uint32_t first = scale_start(start);
  d->end = scale_end(end);
  if (first > d->end) {
    alert_msg(MSG_ROMWEAVE_BAD_RANGE);
    d->active = false;
  }
  // The first position is the first multiple of the alignment at or after the start.
  d->start = (std::uint64_t{first} + d->align - 1) / d->align * d->align;
  if (comma != npos && text::istarts_with(s.substr(comma + 1), "REPLACE=")) {
    // Skips the comma and the eight characters of "REPLACE=".
    const std::size_t r = comma + 9;
    if (count_hex_digits(s, r) != 2 * d->width) {
      alert_msg(MSG_ROMWEAVE_DIGIT_COUNT);
      return;
    }
    if (!scan_hex(s, r, d->replace_code)) {
      d->active = false;
      usage_error(",REPLACE");
      return;
    }
    // All bits are replaced by default; run_find cuts the result to the width of the code.
    d->replace_mask = ~std::uint64_t{0};
    // Searches from the replacement on, so the mask of the search itself is not picked up again.
    if (const std::size_t m = find_either(s, 'm', 'M', r); m != npos) {
      if (count_hex_digits(s, m + 1) != 2 * d->width) {
        alert_msg(MSG_ROMWEAVE_DIGIT_COUNT);
      } else if (!scan_hex(s, m + 1, d->replace_mask)) {
        d->active = false;
        usage_error(",REPLACE");
      }
    }
  }
}

// A sign right after the value gives the increment, one after '@' the interval. With a unit of 1,
// =0001+1@100+4r3 stores 00 01 at 100, 00 02 at 104 and 00 03 at 108.
void read_serial(std::string_view s, bool forced) {
  SerialDesc* d = g.serial.add();
  if (d == nullptr) {
    alert_msg(MSG_ROMWEAVE_TABLE_FULL, "-SERIAL", unsigned(g.serial.capacity));
    return;
  }
  d->forced = forced;
  const std::size_t eq = s.find('=');
  if (eq == npos) {
    d->active = false;
    usage_error("-SERIAL");
    return;
  }
  if (!scan_hex(s, eq + 1, d->value)) {
    d->active = false;
    usage_error("-SERIAL");
    return;
  }
  const std::size_t digits = count_hex_digits(s, eq + 1);
  // Rounds up, so an odd digit still gets a byte: 001 is stored in two.
  d->count = unsigned((digits + 1) / 2);
  if (d->count < 1 || d->count > 8) {
    alert_msg(MSG_ROMWEAVE_SERIAL_TOO_LONG, 8u);
    d->active = false;
    return;
  }
  // Starting at eq + 2 leaves room for at least one digit of the value.
  const std::size_t at = s.find('@', eq + 2);
  std::uint64_t address = 0;
  if (!hex_after(s, at, address)) {
    d->active = false;
    usage_error("-SERIAL");
    return;
  }
  d->address = scale_start(address);
  const std::size_t after = eq + 1 + digits;
  if (after < s.size() && (s[after] == '+' || s[after] == '-') && !scan_hex(s, after, d->increment)) {
    d->active = false;
    usage_error("-SERIAL");
    return;
  }
  if (const std::size_t r = find_else(s, 'r', 'R', at + 1); r != npos && !scan_cint(s, r + 1, d->repetitions)) {
    d->active = false;
    usage_error("-SERIAL");
    return;
  }
  // Without an interval the copies lie back to back. This default is already in bytes, while a
  // given interval is multiplied by the unit.
  d->interval = d->count;
  if (const std::size_t p = find_else(s, '+', '-', at + 1); p != npos) {
    std::uint64_t v = 0;
    if (!scan_hex(s, p, v)) {
      d->active = false;
      usage_error("-SERIAL");
      return;
    }
    d->interval = std::uint32_t(v) * g.unit;
  }
}

void read_string(std::string_view s, bool forced) {
  StringDesc* d = g.strings.add();
  if (d == nullptr) {
    alert_msg(MSG_ROMWEAVE_TABLE_FULL, "-STRING", unsigned(g.strings.capacity));
    return;
  }
  d->forced = forced;
  const std::size_t at = s.find('@');
  // The first '=' after '@' ends the address part, so the text may hold further '=' signs, and
  // everything after it belongs to the string.
  const std::size_t eq = at == npos ? npos : s.find('=', at + 1);
  std::uint64_t address = 0;
  if (eq == npos || !scan_hex(s, at + 1, address)) {
    d->active = false;
    usage_error("-STRING");
    return;
  }
  d->address = scale_start(address);
  d->text = std::string(s.substr(eq + 1));
  // A t counts only between '@' and '=' and with something after it; a t in the text itself is no
  // control.
  if (const std::size_t t = find_either(s, 't', 'T', at + 1); t != npos && t + 1 < eq) {
    std::uint64_t v = 0;
    if (!scan_hex(s, t + 1, v)) {
      d->active = false;
      usage_error("-STRING");
      return;
    }
    d->trail_code = std::uint32_t(v);
    // The count comes from all characters between t and '=': t1234= gives two trailing bytes.
    d->trail_count = trail_count_of(eq - t - 1);
  }
}

void read_format(std::string_view s) {
  // The argument must have at least eight characters, the length of "-FORMAT=", because substr
  // throws when the position lies beyond the end.
  const std::string_view rest = s.substr(8);
  if (const std::size_t comma = rest.find(','); comma != npos) {
    std::int32_t length = 0;
    if (!scan_cint(rest, comma + 1, length)) {
      usage_error("-FORMAT");
    } else {
      // Lengths outside 1 to 128 become 128, so 0 and 200 both do. run_fills divides by this
      // length, so it must not be 0.
      g.record_length = length < 1 || length > 128 ? 128 : unsigned(length);
    }
  }
  // Only the start of the name is compared, which lets the record length follow after the comma.
  if (text::istarts_with(rest, "INHX8M"))
    g.format = Format::inhx8m;
  else if (text::istarts_with(rest, "INHX32"))
    g.format = Format::inhx32;
  else if (text::istarts_with(rest, "INHX032"))
    g.format = Format::inhx032;
  else
    alert_msg(MSG_ROMWEAVE_UNKNOWN_FORMAT, rest);
}

}  // namespace romweave
