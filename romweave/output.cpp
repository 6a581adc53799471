// HEX output and the log file. Records never cross a 64 KB boundary or a gap between
// blocks; the writer builds the text itself (the digits of ":%02X%04X%02X...") because
// the output of a large image is millions of bytes.
#include "romweave/output.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ROMWEAVE_SSE2 1
#endif

#include "common/alert.h"
#include "common/format.h"
#include "common/outfile.h"
#include "romweave/image.h"
#include "common/msgno.h"
#include "romweave/options.h"

namespace romweave {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

constexpr auto kPairs = [] {
  std::array<std::array<char, 2>, 256> t{};
  for (unsigned v = 0; v < 256; ++v) t[v] = {kHex[v >> 4], kHex[v & 15]};
  return t;
}();

char* put_byte(char* p, unsigned v) {
  std::memcpy(p, kPairs[v & 0xFF].data(), 2);
  return p + 2;
}

// Eight digits for four bytes, the first byte's first. The nibbles are spread to one per
// byte and turned into digits all at once ('0' + n, plus 7 for n from 10 on).
char* put_bytes4(char* p, const std::uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t x;
    std::memcpy(&x, bytes, 4);
    std::uint64_t s = x;
    s = (s | s << 16) & 0x0000FFFF0000FFFFu;
    s = (s | s << 8) & 0x00FF00FF00FF00FFu;
    const std::uint64_t y = (s >> 4 & 0x000F000F000F000Fu) | (s & 0x000F000F000F000Fu) << 8;
    const std::uint64_t letters = (y + 0x0606060606060606u) >> 4 & 0x0101010101010101u;
    const std::uint64_t digits = y + 0x3030303030303030u + letters * 7;
    std::memcpy(p, &digits, 8);
    return p + 8;
  } else {
    for (unsigned k = 0; k < 4; ++k) p = put_byte(p, bytes[k]);
    return p;
  }
}

#ifdef ROMWEAVE_SSE2
// Thirty-two digits for sixteen bytes, as put_bytes4 makes them; adds the bytes to `sum`.
char* put_bytes16(char* p, const std::uint8_t* bytes, unsigned& sum) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  auto digits = [](__m128i n) {
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(n, _mm_set1_epi8(9)), _mm_set1_epi8(7));
    return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), letters);
  };
  const __m128i hi = digits(_mm_and_si128(_mm_srli_epi16(v, 4), nibble));
  const __m128i lo = digits(_mm_and_si128(v, nibble));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi8(hi, lo));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_unpackhi_epi8(hi, lo));
  const __m128i total = _mm_sad_epu8(v, _mm_setzero_si128());  // two sums of eight bytes
  sum += unsigned(_mm_cvtsi128_si32(total) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(total, total)));
  return p + 32;
}
#endif

// The number of cells from `owner` on, up to n, before the first unused one.
unsigned used_run(const std::uint8_t* owner, unsigned n) {
  unsigned k = 0;
#ifdef ROMWEAVE_SSE2
  for (; k + 16 <= n; k += 16) {
    const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(owner + k));
    const unsigned unused = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(o, _mm_setzero_si128())));
    if (unused != 0) return k + unsigned(std::countr_zero(unused));
  }
#endif
  for (; k + 8 <= n; k += 8) {
    std::uint64_t w;
    std::memcpy(&w, owner + k, 8);
    if (((w - 0x0101010101010101u) & ~w & 0x8080808080808080u) != 0) break;  // a zero byte
  }
  while (k < n && owner[k] != OWN_UNUSED) ++k;
  return k;
}

char* put_upper(char* p, std::uint32_t upper) {
  std::memcpy(p, ":02000004", 9);
  p = put_byte(p + 9, upper >> 8);
  p = put_byte(p, upper & 0xFF);
  p = put_byte(p, (0x100 - ((2 + 4 + (upper >> 8) + upper) & 0xFF)) & 0xFF);
  *p = '\n';
  return p + 1;
}

// A start address as a type 03 record (segment and offset, as the input gave them) or a
// type 05 record (a linear address, also for the start of an S-record input).
char* put_start(char* p, const StartAddress& start) {
  const bool segment = start.type == 3;
  const std::uint32_t v = segment ? start.cs_ip : start.linear;
  std::memcpy(p, segment ? ":04000003" : ":04000005", 9);
  p += 9;
  unsigned sum = 4 + (segment ? 3 : 5);
  for (int k = 3; k >= 0; --k) {
    p = put_byte(p, v >> (8 * k) & 0xFF);
    sum += v >> (8 * k) & 0xFF;
  }
  p = put_byte(p, (0x100 - (sum & 0xFF)) & 0xFF);
  *p = '\n';
  return p + 1;
}

}  // namespace

HexSettings hex_settings(const Config& cfg) { return {cfg.format, cfg.record_length, kept_start()}; }

void write_hex(const HexSettings& cfg, void (*sink)(const char*, std::size_t, void*), void* context) {
  const unsigned L = cfg.record_length;
  std::uint32_t last_upper = 0;
  bool upper_written = false;
  constexpr std::size_t kChunk = std::size_t{1} << 17;
  const std::unique_ptr<char[]> buf(new char[kChunk + 1024]);  // no need to clear it
  std::size_t used = 0;
  const Block* b = image_first();
  unsigned i = 0;
  while (b != nullptr) {
    if (i == 64) {
      b = b->next;
      i = 0;
      continue;
    }
    if (b->owner[i] == OWN_UNUSED) {
      ++i;
      continue;
    }
    const std::uint32_t a = b->base + i;
    const std::uint32_t upper = a >> 16;
    if (upper != 0 && cfg.format == Format::inhx8m) break;
    if (used > kChunk) {
      sink(buf.get(), used, context);
      used = 0;
    }
    char* p = buf.get() + used;
    if (upper != last_upper || (cfg.format == Format::inhx032 && !upper_written)) {
      p = put_upper(p, upper);
      last_upper = upper;
    }
    upper_written = true;
    // The data digits go straight into place; the count before them is known at the end.
    // Runs of used cells are taken block by block until the record is full, reaches a
    // 64 KB boundary, an unused cell or the end of a run of touching blocks.
    char* const head = p;
    p += 9;
    unsigned n = 0, sum = 0;
    for (;;) {
      const unsigned room = std::min({64 - i, L - n, 0x10000 - ((a + n) & 0xFFFF)});
      const unsigned k = used_run(b->owner + i, room);
      const std::uint8_t* const data = b->data + i;
      unsigned j = 0;
#ifdef ROMWEAVE_SSE2
      for (; j + 16 <= k; j += 16) p = put_bytes16(p, data + j, sum);
#endif
      for (unsigned m = j; m < k; ++m) sum += data[m];
      for (; j + 4 <= k; j += 4) p = put_bytes4(p, data + j);
      for (; j < k; ++j) p = put_byte(p, data[j]);
      n += k;
      i += k;
      if (k < room || n == L || ((a + n) & 0xFFFF) == 0) break;
      if (b->next == nullptr || std::uint64_t{b->next->base} != std::uint64_t{b->base} + 64 ||
          b->next->owner[0] == OWN_UNUSED)
        break;
      b = b->next;
      i = 0;
    }
    head[0] = ':';
    put_byte(put_byte(put_byte(put_byte(head + 1, n), (a >> 8) & 0xFF), a & 0xFF), 0);
    sum += n + ((a >> 8) & 0xFF) + (a & 0xFF);
    p = put_byte(p, (0x100 - (sum & 0xFF)) & 0xFF);
    *p++ = '\n';
    used = std::size_t(p - buf.get());
  }
  if (cfg.start.set && cfg.format != Format::inhx8m) used = std::size_t(put_start(buf.get() + used, cfg.start) - buf.get());
  static constexpr char kEnd[] = ":00000001FF\n";
  std::memcpy(buf.get() + used, kEnd, sizeof kEnd - 1);
  sink(buf.get(), used + sizeof kEnd - 1, context);
}

namespace {

// The log as written so far: each stage writes the whole of it again through the one
// output-file rule, so the file on disk is always a complete stage.
std::string g_log;

void write_log_file(const Config& cfg) {
  OutFile out;
  if (!out.open(cfg.log_name, false)) {
    errno = out.error();
    alert_fatal(MSG_CANT_CREATE, "logfile", cfg.log_name);
  }
  out.write(g_log);
  if (!out.commit()) {
    errno = out.error();
    alert_fatal(MSG_WRITE_FAILED, cfg.log_name);
  }
}

}  // namespace

void write_hex_output(const Config& cfg) {
  if (cfg.out_name.empty()) {
    auto to_stdout = [](const char* data, std::size_t size, void*) {
      if (size != 0 && std::fwrite(data, 1, size, stdout) != size) alert_fatal(MSG_WRITE_FAILED, "(standard output)");
    };
    write_hex(hex_settings(cfg), to_stdout, nullptr);
    if (std::fflush(stdout) != 0) alert_fatal(MSG_WRITE_FAILED, "(standard output)");
    return;
  }
  // The inputs are all read by now, so the output may replace one of them.
  OutFile out;
  if (!out.open(cfg.out_name, false)) {
    errno = out.error();
    alert_fatal(MSG_CANT_CREATE, "output", cfg.out_name);
  }
  auto to_file = [](const char* data, std::size_t size, void* context) {
    static_cast<OutFile*>(context)->write(data, size);
  };
  write_hex(hex_settings(cfg), to_file, &out);
  if (!out.commit()) {
    errno = out.error();
    alert_fatal(MSG_WRITE_FAILED, cfg.out_name);
  }
}

namespace {

std::string start_text(const StartAddress& s) {
  if (s.type == 3)
    return format_args("%04lX:%04lX = %lXh (type 03)", s.cs_ip >> 16, s.cs_ip & 0xFFFF, s.linear);
  if (s.type == 5) return format_args("%lXh (type 05)", s.linear);
  return format_args("%lXh (S%u)", s.linear, unsigned(s.type));
}

}  // namespace

std::string log_inputs(const Config& cfg) {
  if (input_count() == 0) return {};
  std::string out = "### Input Files ###\n";
  for (unsigned i = 0; i < input_count(); ++i) {
    const InputDesc& d = input(i);
    out += format_args(" %c = %s: ", legend_symbol(OWN_INPUT + i), legend_description(OWN_INPUT + i));
    if (d.format == InputFormat::none) {
      out += "no records\n";
      continue;
    }
    const bool hex = d.format == InputFormat::hex;
    out += hex ? "Intel HEX, records" : "S-records, records";
    for (unsigned t = 0; t < 10; ++t)
      if (d.types_seen >> t & 1) out += format_args(hex ? " %02u" : " S%u", t);
    out += d.start.set ? ", start address " + start_text(d.start) + "\n" : ", no start address\n";
  }
  const StartAddress& start = kept_start();
  if (!start.set) {
    out += " No start address\n";
  } else {
    out += " Start address " + start_text(start) + " of " + kept_start_name();
    const bool written = !cfg.out_empty || !cfg.out_name.empty();
    if (!written)
      out += "\n";
    else if (cfg.format == Format::inhx8m)
      out += ", dropped: INHX8M has no start address record\n";
    else
      out += ", written to the output\n";
  }
  return out + "\n";
}

void log_title(const Config& cfg) {
  g_log = "### ROMWeave logfile and output summary ###\n" + log_inputs(cfg);
  write_log_file(cfg);
}

void log_find_report(const Config& cfg, const std::string& report) {
  g_log += report;
  write_log_file(cfg);
}

void log_report(const Config& cfg, std::string& out) {
  out += "### Memory Usage ###";
  const unsigned codes = legend_count();
  for (unsigned code = 0; code < codes; ++code) {
    bool heading = false, open = false;
    auto begin_range = [&](std::uint32_t first) {
      if (!heading) out += format_args("\n %s ranges:\n  ", legend_description(code));
      heading = true;
      out += format_args("%lXh - ", first);
    };
    auto end_range = [&](std::uint32_t last) { out += format_args("%lXh\n  ", last); };
    for (const Block* b = image_first(); b != nullptr; b = b->next) {
      for (unsigned i = 0; i < 64; ++i) {
        const bool mine = (b->owner[i] & kCodeMask) == code;
        if (mine && !open) begin_range(b->base + i);
        if (!mine && open) end_range(b->base + i - 1);
        open = mine;
      }
      const std::uint64_t after = std::uint64_t{b->base} + 64;
      if (b->next == nullptr) {
        if (open) end_range(b->base + 63);
      } else if (b->next->base != after) {
        if (code != 0) {
          if (open) end_range(b->base + 63);
          open = false;
        } else if (!open) {
          begin_range(std::uint32_t(after));
          end_range(b->next->base - 1);
        }
      }
    }
  }
  const auto cks = cfg.ck.items();
  if (!cks.empty()) {
    out += "\n### Checksum Reports ###\n";
    for (std::size_t n = 0; n < cks.size(); ++n)
      out += format_args(" Checksum %i : (%lXh to %lXh) = %0*lX\n", int(n), cks[n].start, cks[n].end,
                         int(2 * cks[n].width), cks[n].value);
  }
  out += "\n### Hex Memory Map ###\n Legend:\n";
  for (unsigned code = 0; code < codes; ++code)
    out += format_args("  %c = %s\n", legend_symbol(code), legend_description(code));
  char line[64 + 12];
  for (const Block* b = image_first(); b != nullptr; b = b->next) {
    std::snprintf(line, 11, "%08X: ", unsigned(b->base));
    for (unsigned i = 0; i < 64; ++i) line[10 + i] = legend_symbol(b->owner[i] & kCodeMask);
    line[74] = '\n';
    out.append(line, 75);
  }
}

void write_log_report(const Config& cfg) {
  log_report(cfg, g_log);
  write_log_file(cfg);
}

void log_reset_for_tests() { g_log.clear(); }

}  // namespace romweave
