// The library file: the old library read through two handles (one on the directory, one on
// the module data, so nothing beyond one entry and one block is held in memory), and the
// files written: the new library and extracted modules, each through the common output
// file, which puts a file in place only when it is complete, so a failed or interrupted run
// leaves the old file whole.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "arcat/arcat.h"
#include "common/buildtime.h"
#include "common/osdep.h"
#include "common/outfile.h"
#include "objfile/record.h"

namespace arcat {
namespace {

constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kFixedBytes = 12;
constexpr std::size_t kStreamBuffer = 1 << 16;

struct State {
  std::string name;
  bool exists = false;
  bool pcode = false;
  std::optional<std::uint32_t> fixed_time;
  std::uint32_t time = 0;
  std::uint16_t dir_size = 0, count = 0;
  std::FILE* dir = nullptr;   // on the directory
  std::FILE* data = nullptr;  // on the module data
  std::uint32_t new_dir_size = 0, new_count = 0;
  std::uint64_t fail_after = 0;  // test hook: bytes that may still be written (0: no limit)
  bool fail_armed = false;
};
State g;
OutFile g_out;      // the new library
OutFile g_extract;  // key x: the module being extracted

const objfile::ByteOrder kLittle = objfile::ByteOrder::little();

void close_file(std::FILE*& f) {
  if (f) std::fclose(f);
  f = nullptr;
}

// A short read of the library is a read error when the stream says so, else its end.
[[noreturn]] void short_read(std::FILE* f) {
  if (std::ferror(f)) read_error(g.name, errno);
  bad_format(g.name, "unexpected end of file");
}

[[noreturn]] void write_error(bool temp) { fatal(kStatusFatal, "Write error on %s file", temp ? "temp" : "output"); }

void read_exact(std::FILE* f, void* p, std::size_t n) {
  if (std::fread(p, 1, n, f) != n) short_read(f);
}

// Forward over n bytes of the data handle.
void skip_data(std::uint32_t n) {
  constexpr long kStep = 1L << 30;
  std::uint32_t left = n;
  while (left) {
    long step = left > std::uint32_t(kStep) ? kStep : long(left);
    if (std::fseek(g.data, step, SEEK_CUR) != 0) fatal(kStatusSeek, "Seek error on %s", g.name);
    left -= std::uint32_t(step);
  }
}

std::FILE* open_read(const std::string& name) {
  std::FILE* f = open_input(name.c_str(), true);
  if (f) std::setvbuf(f, nullptr, _IOFBF, kStreamBuffer);
  return f;
}

void add_entry_size(std::size_t bytes) {
  g.new_dir_size += std::uint32_t(bytes);
  ++g.new_count;
  if (g.new_dir_size > kMax16 || g.new_count > kMax16) fatal(kStatusFatal, "Library directory full: %s", g.name);
}

void write_to(OutFile& f, const void* p, std::size_t n, bool temp) {
  if (temp && g.fail_armed) {
    if (g.fail_after < n) write_error(true);
    g.fail_after -= n;
  }
  f.write(p, n);
  if (f.failed()) write_error(temp);
}

}  // namespace

bool library_open(const std::string& name, Key key) {
  g.name = name;
  const std::size_t dot = name.rfind('.');
  const std::string_view ext = dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot);
  g.pcode = ext.size() == 4 && ends_with_nocase(ext, ".lpp");
  // r and d read the old library twice while they write the new one and then put it in
  // its place. A device, FIFO or socket gives its bytes once (or endless zeros) and never
  // reads back what was written, so no library can be kept there: it is refused, untouched.
  if (key == kReplace || key == kDelete) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(name, ec);
    if (!ec && fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st))
      fatal(kStatusCantOpen, "Can't open %s: not a regular file", name);
  }
  errno = 0;
  g.dir = open_read(name);
  if (g.dir) {
    std::uint8_t h[kHeaderBytes];
    read_exact(g.dir, h, sizeof h);
    g.dir_size = objfile::get_u16(h, kLittle);
    g.count = objfile::get_u16(h + 2, kLittle);
    g.exists = true;
  } else {
    // Only a library that is not there is new; one that is there but cannot be read is
    // never replaced by an empty one.
    if (key != kReplace || errno != ENOENT) cant_open(name, errno);
    g.exists = false;
    g.dir_size = g.count = 0;
    if (!(ext.size() == 4 && (ends_with_nocase(ext, ".lib") || ends_with_nocase(ext, ".lpp"))))
      warning("library file names should have .lib or .lpp extension: %s", name);
  }
  g.time = g.fixed_time ? *g.fixed_time : std::uint32_t(buildtime_now());
  return g.exists;
}

bool library_exists() { return g.exists; }
bool library_pcode() { return g.pcode; }
std::uint32_t run_time() { return g.time; }
void set_run_time_for_tests(std::uint32_t t) { g.fixed_time = t; }

void library_open_data() {
  g.data = open_read(g.name);
  if (!g.data || std::fseek(g.data, long(kHeaderBytes + g.dir_size), SEEK_SET) != 0)
    fatal(kStatusCantOpen, "Can't open %s", g.name);
}

void library_rewind() {
  if (!g.exists) return;
  if (std::fseek(g.dir, long(kHeaderBytes), SEEK_SET) != 0 ||
      (g.data && std::fseek(g.data, long(kHeaderBytes + g.dir_size), SEEK_SET) != 0))
    fatal(kStatusSeek, "Seek error on %s", g.name);
}

bool Visit::next_symbol(Symbol& s) {
  if (syms_seen >= entry.sym_count || sym_read + 2 > entry.sym_size) return false;
  int c = std::getc(g.dir);
  if (c == EOF) short_read(g.dir);
  ++sym_read;
  s.type = std::uint8_t(c);
  s.name.clear();
  for (;;) {
    if (sym_read >= entry.sym_size) return false;  // an item cut off by the end of the list
    c = std::getc(g.dir);
    if (c == EOF) short_read(g.dir);
    ++sym_read;
    if (c == 0) break;
    if (s.name.size() == kMaxSymbolLength) bad_format(g.name, "symbol name too long");
    s.name.push_back(char(c));
  }
  ++syms_seen;
  return true;
}

void Visit::copy_entry() {
  std::uint8_t fixed[kFixedBytes];
  objfile::put_u16(fixed, entry.sym_size, kLittle);
  objfile::put_u16(fixed + 2, entry.sym_count, kLittle);
  objfile::put_u32(fixed + 4, entry.size, kLittle);
  objfile::put_u32(fixed + 8, entry.time, kLittle);
  out_write(fixed, sizeof fixed);
  out_write(entry.name.c_str(), entry.name.size() + 1);
  std::uint8_t buf[kBlock];
  std::uint32_t left = entry.sym_size - sym_read;
  while (left) {
    std::size_t n = left < kBlock ? left : kBlock;
    read_exact(g.dir, buf, n);
    out_write(buf, n);
    left -= std::uint32_t(n);
  }
  sym_read = entry.sym_size;
  add_entry_size(kFixedBytes + entry.name.size() + 1 + entry.sym_size);
}

void Visit::copy_contents(OutFile* out) {
  std::uint8_t buf[kBlock];
  std::uint32_t left = entry.size;
  while (left) {
    std::size_t n = left < kBlock ? left : kBlock;
    read_exact(g.data, buf, n);
    if (out)
      write_to(*out, buf, n, false);
    else
      out_write(buf, n);
    left -= std::uint32_t(n);
  }
  contents_done = true;
}

void library_walk_fn(void (*action)(Visit&, void*), void* ctx) {
  if (!g.exists) return;
  Entry e;
  e.name.reserve(kMaxNameLength + 1);
  for (std::uint32_t i = 0; i < g.count; ++i) {
    std::uint8_t fixed[kFixedBytes];
    read_exact(g.dir, fixed, sizeof fixed);
    e.sym_size = objfile::get_u16(fixed, kLittle);
    e.sym_count = objfile::get_u16(fixed + 2, kLittle);
    e.size = objfile::get_u32(fixed + 4, kLittle);
    e.time = objfile::get_u32(fixed + 8, kLittle);
    e.name.clear();
    for (;;) {
      int c = std::getc(g.dir);
      if (c == EOF) short_read(g.dir);
      if (c == 0) break;
      if (e.name.size() == kMaxNameLength) bad_format(g.name, "module name too long");
      e.name.push_back(char(c));
    }
    Visit v(e);
    action(v, ctx);
    // Whatever the action left of the symbol list and of the contents is passed over, so
    // the data handle always stands at the contents of the entry being visited.
    std::uint8_t buf[kBlock];
    for (std::uint32_t left = e.sym_size - v.sym_read; left;) {
      std::size_t n = left < kBlock ? left : kBlock;
      read_exact(g.dir, buf, n);
      left -= std::uint32_t(n);
    }
    if (g.data && !v.contents_done) skip_data(e.size);
  }
}

void out_create() {
  // The common output file keeps a link to the library and replaces the file it leads to.
  signals_defer();
  const bool opened = g_out.open(g.name, true);
  signals_resume();
  if (!opened) cant_open(g.name, g_out.error());
  g.new_dir_size = g.new_count = 0;
  const std::uint8_t placeholder[kHeaderBytes] = {0, 0, 0, 0};
  out_write(placeholder, sizeof placeholder);
}

OutFile& extract_begin(const std::string& name) {
  signals_defer();
  const bool opened = g_extract.open(name, true);
  signals_resume();
  if (!opened) cant_open(name, g_extract.error());
  return g_extract;
}

void extract_finish() {
  if (!g_extract.commit()) write_error(false);
}

void out_write(const void* p, std::size_t n) { write_to(g_out, p, n, true); }

void out_new_entry(const std::string& name, std::uint32_t size, const std::vector<Symbol>& symbols) {
  if (name.size() > kMaxNameLength) fatal(kStatusFatal, "Module name too long: %s", name);
  std::uint32_t sym_size = 0;
  for (const Symbol& s : symbols) sym_size += std::uint32_t(s.name.size() + 2);
  if (sym_size > kMax16) fatal(kStatusFatal, "Too many symbols in %s", name);
  std::uint8_t fixed[kFixedBytes];
  objfile::put_u16(fixed, std::uint16_t(sym_size), kLittle);
  objfile::put_u16(fixed + 2, std::uint16_t(symbols.size()), kLittle);
  objfile::put_u32(fixed + 4, size, kLittle);
  objfile::put_u32(fixed + 8, g.time, kLittle);
  out_write(fixed, sizeof fixed);
  out_write(name.c_str(), name.size() + 1);
  for (const Symbol& s : symbols) {
    out_write(&s.type, 1);
    out_write(s.name.c_str(), s.name.size() + 1);
  }
  add_entry_size(kFixedBytes + name.size() + 1 + sym_size);
}

void out_copy_file(const std::string& path, std::uint32_t size) {
  std::FILE* f = open_read(path);
  if (!f) cant_open(path, errno);
  Scrambler scramble(g.pcode);
  std::uint8_t buf[kBlock];
  std::uint32_t left = size;
  while (left) {
    std::size_t n = left < kBlock ? left : kBlock;
    if (std::fread(buf, 1, n, f) != n) {
      const int err = errno;
      const bool failed = std::ferror(f) != 0;
      std::fclose(f);
      if (failed) read_error(path, err);
      bad_format(path, "unexpected end of file");  // the file shrank since it was indexed
    }
    scramble.apply(buf, n);
    out_write(buf, n);
    left -= std::uint32_t(n);
  }
  std::fclose(f);
}

void library_finish() {
  std::uint8_t h[kHeaderBytes];
  objfile::put_u16(h, std::uint16_t(g.new_dir_size), kLittle);
  objfile::put_u16(h + 2, std::uint16_t(g.new_count), kLittle);
  g_out.seek(0);
  out_write(h, sizeof h);
  close_file(g.dir);
  close_file(g.data);
  // From here the new library goes in place: an interrupt could no longer keep the old one.
  signals_hold();
  if (!g_out.commit()) write_error(true);
}

void io_close_all() {
  g_out.abandon();
  g_extract.abandon();
  close_file(g.dir);
  close_file(g.data);
}

void io_fail_writes_after_for_tests(std::uint64_t bytes) {
  g.fail_armed = bytes != 0;
  g.fail_after = bytes;
}

void io_reset() {
  io_close_all();
  g = State{};
}

}  // namespace arcat
