// HEX output and the log file. Records never cross a 64 KB boundary or a gap between
// blocks; the writer walks the image a run of used cells at a time and puts each record's
// digits straight into the output's buffer (the common HEX line encoder makes them),
// because the output of a large image is millions of bytes.
#include "romweave/output.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <vector>

#include "common/alert.h"
#include "common/format.h"
#include "common/hexline.h"
#include "common/msgno.h"
#include "common/outfile.h"
#include "romweave/image.h"
#include "romweave/options.h"

namespace romweave {
namespace {

// The number of used cells from cell i of a block on, up to n, given the block's mask of
// unused cells.
unsigned used_run(std::uint64_t unused, unsigned i, unsigned n) {
  return std::min(n, unsigned(std::countr_zero(unused >> i)));
}

char* line_end(char* p) {
  *p = '\n';
  return p + 1;
}

// A start address as a type 03 record (segment and offset, as the input gave them) or a
// type 05 record (a linear address, also for the start of an S-record input).
char* put_start(char* p, const StartAddress& start) {
  if (start.type == 3)
    return line_end(hexline::intel_start_segment(p, std::uint16_t(start.cs_ip >> 16), std::uint16_t(start.cs_ip)));
  return line_end(hexline::intel_start_linear(p, start.linear));
}

}  // namespace

HexSettings hex_settings(const Config& cfg) { return {cfg.format, cfg.record_length, kept_start()}; }

HexSink StringSink::sink() {
  return {[](void* c, std::size_t n) {
            auto* s = static_cast<StringSink*>(c);
            s->text.resize(s->used + n);
            return s->text.data() + s->used;
          },
          [](void* c, std::size_t n) {
            auto* s = static_cast<StringSink*>(c);
            s->used += n;
            s->text.resize(s->used);
          },
          this};
}

void write_hex(const HexSettings& cfg, const HexSink& sink) {
  const unsigned L = cfg.record_length;
  std::uint32_t last_upper = 0;
  bool upper_written = false;
  // Room for a chunk of text and, past it, an address record and a data record.
  const std::size_t kChunk = sink.chunk;
  constexpr std::size_t kSlack = 2 * hexline::kIntelMax + 2;
  char* buf = sink.room(sink.context, kChunk + kSlack);
  std::size_t used = 0;
  const Block* b = image_first();
  std::uint64_t unused = owner_bits(*b, OWN_UNUSED);
  unsigned i = 0;
  while (b != nullptr) {
    if (i == 64) {
      b = b->next;
      if (b != nullptr) unused = owner_bits(*b, OWN_UNUSED);
      i = 0;
      continue;
    }
    if (unused >> i & 1) {
      i += unsigned(std::countr_one(unused >> i));
      continue;
    }
    const std::uint32_t a = b->base + i;
    const std::uint32_t upper = a >> 16;
    if (upper != 0 && cfg.format == Format::inhx8m) break;
    if (used > kChunk) {
      sink.advance(sink.context, used);
      buf = sink.room(sink.context, kChunk + kSlack);
      used = 0;
    }
    char* p = buf + used;
    if (upper != last_upper || (cfg.format == Format::inhx032 && !upper_written)) {
      p = line_end(hexline::intel_extended_linear(p, std::uint16_t(upper)));
      last_upper = upper;
    }
    upper_written = true;
    // A whole record inside the block, the usual case, in one piece.
    if (i + L <= 64 && (a & 0xFFFF) + L <= 0x10000 && used_run(unused, i, L) == L) {
      p = line_end(hexline::intel_data(p, std::uint16_t(a), b->data + i, L));
      i += L;
      used = std::size_t(p - buf);
      continue;
    }
    // The data digits go straight into place; the head before them is known at the end.
    // Runs of used cells are taken block by block until the record is full, reaches a
    // 64 KB boundary, an unused cell or the end of a run of touching blocks.
    char* const head = p;
    p += 9;
    unsigned n = 0, sum = 0;
    for (;;) {
      const unsigned room = std::min({64 - i, L - n, 0x10000 - ((a + n) & 0xFFFF)});
      const unsigned k = used_run(unused, i, room);
      p = hexline::put_bytes(p, b->data + i, k, sum);
      n += k;
      i += k;
      if (k < room || n == L || ((a + n) & 0xFFFF) == 0) break;
      if (b->next == nullptr || std::uint64_t{b->next->base} != std::uint64_t{b->base} + 64 ||
          b->next->owner[0] == OWN_UNUSED)
        break;
      b = b->next;
      unused = owner_bits(*b, OWN_UNUSED);
      i = 0;
    }
    hexline::intel_head(head, n, std::uint16_t(a), 0, sum);
    p = line_end(hexline::put_byte(p, hexline::intel_check(sum)));
    used = std::size_t(p - buf);
  }
  char* p = buf + used;
  if (cfg.start.set && cfg.format != Format::inhx8m) p = put_start(p, cfg.start);
  p = line_end(hexline::intel_end(p));
  sink.advance(sink.context, std::size_t(p - buf));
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
    std::vector<char> buf;
    const HexSink to_stdout{[](void* c, std::size_t n) {
                              auto* v = static_cast<std::vector<char>*>(c);
                              v->resize(n);
                              return v->data();
                            },
                            [](void* c, std::size_t n) {
                              auto* v = static_cast<std::vector<char>*>(c);
                              if (n != 0 && std::fwrite(v->data(), 1, n, stdout) != n)
                                alert_fatal(MSG_WRITE_FAILED, "(standard output)");
                            },
                            &buf};
    write_hex(hex_settings(cfg), to_stdout);
    if (std::fflush(stdout) != 0) alert_fatal(MSG_WRITE_FAILED, "(standard output)");
    return;
  }
  // The inputs are all read by now, so the output may replace one of them.
  OutFile out;
  if (!out.open(cfg.out_name, false)) {
    errno = out.error();
    alert_fatal(MSG_CANT_CREATE, "output", cfg.out_name);
  }
  const HexSink to_file{[](void* c, std::size_t n) { return reinterpret_cast<char*>(static_cast<OutFile*>(c)->room(n)); },
                        [](void* c, std::size_t n) { static_cast<OutFile*>(c)->advance(n); }, &out,
                        // Three quarters of the buffer: what is left over a whole page stays
                        // for the next chunk, and the rest goes out as whole pages.
                        OutFile::buffer_size() / 4 * 3};
  write_hex(hex_settings(cfg), to_file);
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
