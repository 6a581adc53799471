// HEX output and the log file. Records never cross a 64 KB boundary or a gap between
// blocks; the writer builds the text itself (the digits of ":%02X%04X%02X...") because
// the output of a large image is millions of bytes.
#include "romweave/output.h"

#include <cstring>

#include "common/alert.h"
#include "common/format.h"
#include "common/osdep.h"
#include "romweave/image.h"
#include "common/msgno.h"
#include "romweave/options.h"

namespace romweave {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void put_byte(std::string& out, unsigned v) {
  out.push_back(kHex[(v >> 4) & 15]);
  out.push_back(kHex[v & 15]);
}

void put_upper(std::string& out, std::uint32_t upper) {
  out.append(":02000004");
  put_byte(out, upper >> 8);
  put_byte(out, upper & 0xFF);
  put_byte(out, (0x100 - ((2 + 4 + (upper >> 8) + upper) & 0xFF)) & 0xFF);
  out.push_back('\n');
}

struct FileSink {
  std::FILE* f;
  const char* name;
};

void flush_to_file(std::string& buf, void* context) {
  auto* sink = static_cast<FileSink*>(context);
  if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), sink->f) != buf.size())
    alert_msg(MSG_WRITE_FAILED, sink->name);
  buf.clear();
}

}  // namespace

void write_hex(std::string& out, void (*flush)(std::string&, void*), void* context) {
  const Config& cfg = config();
  const unsigned L = cfg.record_length;
  std::uint32_t last_upper = 0;
  bool upper_written = false;
  unsigned char data[128];
  const Block* b = image_first();
  unsigned i = 0;
  while (b != nullptr) {
    if (i == 64) {
      b = b->next;
      i = 0;
      continue;
    }
    if (b->cells[i].owner == OWN_UNUSED) {
      ++i;
      continue;
    }
    const std::uint32_t a = b->base + i;
    const std::uint32_t upper = a >> 16;
    if (upper != 0 && cfg.format == Format::inhx8m) break;
    unsigned n = 0;
    for (;;) {
      data[n++] = b->cells[i].data;
      const std::uint32_t next = a + n;
      if (n == L || (next & 0xFFFF) == 0) break;
      if (i == 63) {
        if (b->next == nullptr || std::uint64_t{b->next->base} != std::uint64_t{b->base} + 64 ||
            b->next->cells[0].owner == OWN_UNUSED)
          break;
        b = b->next;
        i = 0;
      } else if (b->cells[i + 1].owner == OWN_UNUSED) {
        break;
      } else {
        ++i;
      }
    }
    ++i;  // scanning resumes after the record's last byte
    if (upper != last_upper || (cfg.format == Format::inhx032 && !upper_written)) {
      put_upper(out, upper);
      last_upper = upper;
    }
    upper_written = true;
    out.push_back(':');
    put_byte(out, n);
    put_byte(out, (a >> 8) & 0xFF);
    put_byte(out, a & 0xFF);
    out.append("00");
    unsigned sum = n + ((a >> 8) & 0xFF) + (a & 0xFF);
    for (unsigned k = 0; k < n; ++k) {
      put_byte(out, data[k]);
      sum += data[k];
    }
    put_byte(out, (0x100 - (sum & 0xFF)) & 0xFF);
    out.push_back('\n');
    if (out.size() >= (1u << 20)) flush(out, context);
  }
  out.append(":00000001FF\n");
  flush(out, context);
}

void write_hex_output() {
  const Config& cfg = config();
  std::string buf;
  buf.reserve((1u << 20) + 512);
  if (cfg.out_name.empty()) {
    FileSink sink{stdout, "standard output"};
    write_hex(buf, flush_to_file, &sink);
    if (std::fflush(stdout) != 0) alert_msg(MSG_WRITE_FAILED, sink.name);
    return;
  }
  // The new file is written beside the old one and renamed over it when complete, so a
  // failed run never leaves a half-written output in its place.
  const char* name = cfg.out_name.c_str();
  const std::string_view dir = path_directory(cfg.out_name);
  const std::optional<std::string> temp = temp_file_name_in(dir.empty() ? std::string_view(".") : dir);
  std::FILE* f = temp ? std::fopen(temp->c_str(), "w") : nullptr;
  if (f == nullptr) {
    alert_msg(MSG_CANT_CREATE, "output", name);
    return;
  }
  FileSink sink{f, name};
  write_hex(buf, flush_to_file, &sink);
  const bool ok = !std::ferror(f);
  if (std::fclose(f) != 0 || !ok) {
    std::remove(temp->c_str());
    alert_msg(MSG_WRITE_FAILED, name);
    return;
  }
  if (file_replace(temp->c_str(), name) != 0) {
    std::remove(temp->c_str());
    alert_msg(MSG_CANT_CREATE, "output", name);
  }
}

void log_title() {
  std::FILE* f = std::fopen(config().log_name.c_str(), "w");
  if (f == nullptr) {
    alert_msg(MSG_CANT_CREATE, "logfile", config().log_name);
    return;
  }
  std::fputs("### ROMWeave logfile and output summary ###\n", f);
  log_close(f);
}

std::FILE* log_open_append() {
  std::FILE* f = std::fopen(config().log_name.c_str(), "a");
  if (f == nullptr) alert_msg(MSG_CANT_CREATE, "logfile", config().log_name);
  return f;
}

void log_close(std::FILE* f) {
  const bool ok = !std::ferror(f);
  if (std::fclose(f) != 0 || !ok) alert_msg(MSG_WRITE_FAILED, config().log_name);
}

void log_report(std::FILE* f) {
  std::string out = "### Memory Usage ###";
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
        const bool mine = (b->cells[i].owner & kCodeMask) == code;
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
  const auto cks = config().ck.items();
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
    for (unsigned i = 0; i < 64; ++i) line[10 + i] = legend_symbol(b->cells[i].owner & kCodeMask);
    line[74] = '\n';
    out.append(line, 75);
  }
  std::fwrite(out.data(), 1, out.size(), f);
}

void write_log_report() {
  std::FILE* f = log_open_append();
  if (f == nullptr) return;
  log_report(f);
  log_close(f);
}

}  // namespace romweave
