// Executable layouts: a header in front of the image (placed by the binary walk with a
// negative base so that address 0 follows the header), and the symbol, fixup and
// relocation tables of the layouts that carry them. Header values use the output value
// encoding; the signatures that loaders recognise keep their fixed bytes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/alert.h"
#include "common/buildtime.h"
#include "romform/image.h"
#include "romform/load.h"
#include "romform/settings.h"
#include "romform/writers.h"

namespace romform {
namespace {

std::uint32_t sp(const Output& o, Special s) { return o.load.special[s]; }
std::int32_t sgn(std::uint32_t v) { return static_cast<std::int32_t>(v); }

// A header under construction, written with the output value encoding.
struct Header {
  Output& o;
  std::vector<std::uint8_t> b;
  Header(Output& out, std::size_t n) : o(out), b(n, 0) {}
  void u8(std::size_t at, std::uint32_t v) { b[at] = static_cast<std::uint8_t>(v); }
  void u16(std::size_t at, std::uint32_t v) { o.put16(&b[at], v); }
  void u32(std::size_t at, std::uint32_t v) { o.put32(&b[at], v); }
  void bytes(std::size_t at, const void* d, std::size_t n) { std::memcpy(&b[at], d, n); }
  void write_at(std::uint64_t offset) {
    o.file.seek(offset);
    o.file.write(b.data(), b.size());
  }
};

void require_start_at_zero(const Output& o) {
  if (o.load.lowest != 0) alert_msg(MSG_IMAGE_NOT_AT_ZERO);
}

struct Alloc {
  std::uint32_t minalloc, maxalloc;
};
Alloc allocation(const Output& o) {
  std::uint32_t m = o.set.load_given ? o.set.load_addr + sp(o, S_HBSS) : 0x10000;
  if (m > 0xFFFFF) m = 0xFFFF0;
  const std::uint32_t maxalloc = (m - sp(o, S_HDATA) + 15) / 16 + 2;
  std::int64_t minalloc = sgn(sp(o, S_HBSS) - sp(o, S_HDATA) + 4096) / 16;
  if (minalloc > static_cast<std::int64_t>(maxalloc)) minalloc = maxalloc;
  return {static_cast<std::uint32_t>(minalloc), maxalloc};
}

// Positions from the relocation temporary: pairs of a sign-extended low word and a high
// part. The low word counts with its 16 bits.
std::vector<std::uint32_t> reloc_positions(const std::vector<std::int32_t>& v) {
  std::vector<std::uint32_t> pos;
  for (std::size_t i = 0; i + 1 < v.size(); i += 2)
    pos.push_back(static_cast<std::uint32_t>(v[i + 1]) << 16 | static_cast<std::uint16_t>(v[i]));
  return pos;
}

void put_le16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The fixup table of the -P and -N programs.
void write_fixups(Output& o, std::uint64_t offset) {
  if (!o.set.reloc || o.load.reloc_count == 0) return;
  std::vector<std::uint32_t> pos = reloc_positions(read_reloc_temp(o.files));
  if (pos.empty()) return;
  std::sort(pos.begin(), pos.end());
  // A position listed twice is fixed up once: a distance of 0 would end the table.
  pos.erase(std::unique(pos.begin(), pos.end()), pos.end());
  std::vector<std::uint8_t> t(4);
  o.put32(t.data(), pos[0]);
  for (std::size_t i = 1; i < pos.size(); ++i) {
    std::uint32_t d = pos[i] - pos[i - 1];
    for (; d > 254; d -= 254) t.push_back(1);
    t.push_back(static_cast<std::uint8_t>(d));
  }
  t.push_back(0);
  if (t.size() % 2) t.push_back(0);
  o.file.seek(offset);
  o.file.write(t.data(), t.size());
}

}  // namespace

void write_mz(Output& o) {
  require_start_at_zero(o);
  const bool dos = dos_relocation_table(o);
  const std::uint32_t count = o.load.reloc_count;
  const Alloc a = allocation(o);
  const std::uint32_t h = dos ? std::max<std::uint32_t>(64 + 16 * ((count + 3) / 4), 256) : 256;
  const std::int32_t data_len = sgn(sp(o, S_BDATA) + sp(o, S_HDATA) - sp(o, S_LDATA));
  const std::int32_t text_len = sgn(sp(o, S_BTEXT) + sp(o, S_HTEXT) - sp(o, S_LTEXT));
  const std::uint32_t t = h + static_cast<std::uint32_t>(std::max(data_len, text_len));
  place_binary(o, -static_cast<std::int64_t>(h));
  o.file.extend(t);
  Header x(o, 64);
  x.bytes(0, "MZ", 2);
  x.u16(2, t % 512);
  x.u16(4, (t + 511) / 512);
  x.u16(6, dos ? count : 0);
  x.u16(8, h / 16);
  x.u16(10, a.minalloc);
  x.u16(12, a.maxalloc);
  const bool stack = sp(o, S_BSTACK) != 0;
  x.u16(14, stack ? sp(o, S_BSTACK) / 16 : sp(o, S_BDATA) / 16);
  x.u16(16, stack ? sp(o, S_HSTACK) : sp(o, S_HBSS) + 2048);
  x.u16(20, o.load.start & 0xFFFF);
  x.u16(24, dos ? 64 : 0);
  x.write_at(0);
}

void write_cpm(Output& o) {
  require_start_at_zero(o);
  const Alloc a = allocation(o);
  const std::uint32_t count = o.load.reloc_count;
  const std::int32_t c = sgn(sp(o, S_BDATA) + 15) / 16;
  const std::int32_t d = sgn(sp(o, S_BBSS) + 4 * count - sp(o, S_BDATA) + 19) / 16;
  Header x(o, 128);
  x.u8(0, 1);
  x.u16(1, static_cast<std::uint32_t>(c));
  x.u16(5, static_cast<std::uint32_t>(c));
  x.u16(7, static_cast<std::uint32_t>(c));
  x.u8(9, 2);
  x.u16(10, static_cast<std::uint32_t>(d));
  x.u16(14, static_cast<std::uint32_t>(d) + a.minalloc);
  x.u16(16, static_cast<std::uint32_t>(d) + a.maxalloc);
  x.write_at(0);
  place_binary(o, -128);
  if (!(o.set.long_reloc && o.set.reloc)) return;

  // Per relocation: class, low word, high part.
  const std::vector<std::int32_t> v = read_reloc_temp(o.files);
  struct Entry {
    std::int32_t cls;
    std::uint32_t pos;
  };
  std::vector<Entry> e;
  for (std::size_t i = 0; i + 2 < v.size(); i += 3)
    e.push_back({v[i], static_cast<std::uint32_t>(v[i + 2]) << 16 | static_cast<std::uint16_t>(v[i + 1])});
  if (e.size() > 7500) {
    alert_msg(MSG_CPM_TOO_MANY_RELOCS);
    return;
  }
  std::sort(e.begin(), e.end(), [](const Entry& l, const Entry& r) { return l.cls != r.cls ? l.cls < r.cls : l.pos < r.pos; });
  std::size_t ones = 0;
  while (ones < e.size() && e[ones].cls == 1) ++ones;
  // No relocations at all still give the table, with both counts 0.
  if (!e.empty() && (e[0].cls != 1 || (ones < e.size() && e[ones].cls != 2))) alert_msg(MSG_CPM_RELOC_CLASSES);
  std::vector<std::uint8_t> t;
  put_le16(t, static_cast<std::uint32_t>(ones));
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (i == ones) put_le16(t, static_cast<std::uint32_t>(e.size() - ones));
    put_le16(t, e[i].pos & 0xF);
    put_le16(t, e[i].pos >> 4);
  }
  if (ones == e.size()) put_le16(t, 0);
  o.file.seek(std::uint64_t(o.load.reloc_value) + 128);
  o.file.write(t.data(), t.size());
}

void write_program(Output& o) {
  require_start_at_zero(o);
  if (o.set.load_given) {
    std::uint8_t b[4];
    o.put32(b, o.set.load_addr);
    image::write(b, 2, 4);
  }
  const std::uint32_t nsym = o.set.sym_table ? o.load.sym_records : 0;
  Header x(o, 28);
  x.u8(0, 0x60);  // the signature 0x601A, high byte first whatever the value encoding
  x.u8(1, 0x1A);
  x.u32(2, sp(o, S_HTEXT));
  x.u32(6, sp(o, S_LBSS) - sp(o, S_HTEXT));
  x.u32(10, sp(o, S_HBSS) - sp(o, S_LBSS));
  x.u32(14, 14 * nsym);
  x.write_at(0);
  place_binary(o, -28);
  const std::uint64_t tables = std::uint64_t(sp(o, S_BDATA) + sp(o, S_HDATA)) + 28;
  if (o.set.sym_table) {
    const auto recs = read_temp(o.files.sym2, o.files.sym2_name);
    o.file.seek(tables);
    o.file.write(recs.data(), recs.size());
  }
  write_fixups(o, tables + 14 * std::uint64_t(nsym));
}

void write_hdr32(Output& o) {
  require_start_at_zero(o);
  std::uint32_t hbss = sp(o, S_HBSS);
  const std::uint32_t hdata = sp(o, S_HDATA);
  if (hbss == 0 && hdata != 0) hbss = hdata;
  Header x(o, 32);
  x.bytes(0, "\x01\x03\x10\x04", 4);  // the signature 0x04100301, low byte first
  x.u32(4, 32);
  x.u32(8, sp(o, S_HTEXT));
  x.u32(12, hdata - sp(o, S_LDATA));
  x.u32(16, hbss - hdata);
  x.u32(24, (o.set.load_given ? o.set.load_addr : 0x10000) + hbss);
  x.write_at(0);
  place_binary(o, -32);
  write_fixups(o, std::uint64_t(sp(o, S_BDATA) + hdata) + 32);
}

void write_coff(Output& o) {
  auto& s = o.load.special;
  if (o.set.coff_alt && s[S_BDATA] == 0) s[S_BDATA] = s[S_HTEXT];
  std::uint32_t hs = 168;
  if (s[S_BTEXT] != 0) {
    if (s[S_BTEXT] >= 168)
      hs = s[S_BTEXT];
    else
      alert_msg(MSG_BTEXT_TOO_LOW);
  }
  auto round4 = [](std::uint32_t v) { return (v + 3) & ~3u; };
  const std::uint32_t text = round4(s[S_HTEXT] - s[S_LTEXT]);
  const std::uint32_t data = round4(s[S_HDATA] - s[S_LDATA]);
  const std::uint32_t bss = round4(s[S_HBSS] - s[S_LBSS]);
  const std::uint32_t symtab = s[S_BDATA] + hs + data;
  Header x(o, 168);
  x.u16(0, o.set.coff_machine);
  x.u16(2, 3);
  x.u32(4, static_cast<std::uint32_t>(buildtime_now()));
  x.u32(8, symtab);
  x.u32(12, o.load.sym_records);
  x.u16(16, 28);
  x.u16(18, 0x207);
  x.u16(20, o.set.coff_alt ? 0x107 : 0x10B);
  x.u32(24, text);
  x.u32(28, data);
  x.u32(32, bss);
  x.u32(36, o.load.start);
  x.u32(40, s[S_LTEXT]);
  x.u32(44, s[S_LDATA]);
  struct Section {
    const char* name;
    std::uint32_t addr, size, pos, flags;
  };
  const Section sections[3] = {{".text", s[S_LTEXT], text, hs, 0x20},
                               {".data", s[S_LDATA], data, s[S_BDATA] + hs, 0x40},
                               {".bss", s[S_LBSS], bss, 0, 0x80}};
  for (int i = 0; i < 3; ++i) {
    const std::size_t at = 48 + 40 * static_cast<std::size_t>(i);
    x.bytes(at, sections[i].name, std::strlen(sections[i].name));
    x.u32(at + 8, sections[i].addr);
    x.u32(at + 12, sections[i].addr);
    x.u32(at + 16, sections[i].size);
    x.u32(at + 20, sections[i].pos);
    x.u32(at + 36, sections[i].flags);
  }
  x.write_at(0);
  place_binary(o, static_cast<std::int64_t>(s[S_BTEXT]) - hs);
  const auto recs = read_temp(o.files.sym2, o.files.sym2_name);
  const auto names = read_temp(o.files.sym1, o.files.sym1_name);
  o.file.seek(symtab);
  o.file.write(recs.data(), recs.size());
  std::uint8_t size[4];
  o.put32(size, o.load.string_offset);
  o.file.write(size, 4);
  o.file.write(names.data(), names.size());
}

namespace {

// The end of the image for the segment layouts: the highest mark of the last page.
std::uint64_t image_end() {
  const auto pages = image::in_address_order();
  return pages.empty() ? 0 : pages.back()->high;
}

std::uint32_t file_size_of(const Segment& s, std::uint64_t end) {
  if (std::uint64_t(s.base) + s.size <= end) return s.size;
  if (s.base < end) return static_cast<std::uint32_t>(end - s.base);
  return 0;
}

void round_segments(Output& o) {
  for (Segment& s : o.load.segments) s.size = (s.size + 15) & ~15u;
}

const Segment* first_code(const Output& o) {
  for (const Segment& s : o.load.segments)
    if (s.cls == 1) return &s;
  return nullptr;
}

}  // namespace

void write_xout(Output& o) {
  round_segments(o);
  const auto& segs = o.load.segments;
  const std::uint32_t n = static_cast<std::uint32_t>(segs.size());
  const std::uint64_t end = image_end();
  std::uint32_t code = 0, data = 0, bss = 0;
  for (const Segment& s : segs) {
    if (s.cls == 1) code += s.size;
    if (s.cls == 2 && !(s.flags & 16)) {
      const std::uint32_t fs = file_size_of(s, end);
      data += fs;
      bss += s.size - fs;
    }
  }
  const std::string& arg = o.set.x_arg;
  Header x(o, 76);
  x.u16(0, 0x206);  // read in the byte order of the header's other fields, so not fixed bytes
  x.u16(2, 44);
  x.u32(4, code);
  x.u32(8, data);
  x.u32(12, bss);
  x.u32(16, o.load.xsym_bytes);
  x.u8(28, !arg.empty() && arg[0] == '3' ? 'J' : 'i');
  x.u8(29, 'd');
  x.u16(30, 0xD807 + (!arg.empty() && arg[0] == 'l' ? 64 : 0) + (arg.size() > 1 && arg[1] == 'l' ? 32 : 0));
  x.u32(52, 96);
  x.u32(56, 32 * n + 32);
  x.u8(70, 1);
  x.u8(71, 2);
  const Segment* c = first_code(o);
  x.u16(72, c ? c->selector : 0);
  x.write_at(0);

  Header t(o, 32 * (n + 1));
  // The symbol table follows the furthest segment (the last one when they come in address
  // order), or the image when there is no segment; never the header or the tables.
  std::uint32_t data_end = n ? 0 : 128 + static_cast<std::uint32_t>(end);
  std::uint32_t last_fourth = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const Segment& s = segs[i];
    const std::uint32_t fs = file_size_of(s, end);
    const std::size_t at = 32 * i;
    const std::uint32_t pos = 32 * n + 128 + s.base;
    t.u16(at, s.cls);
    t.u16(at + 2, s.flags + (fs < s.size ? 4 : 0));
    t.u16(at + 4, s.selector);
    t.u32(at + 8, pos);
    t.u32(at + 12, fs);
    t.u32(at + 16, s.size);
    t.u32(at + 20, s.fourth);
    data_end = std::max(data_end, pos + s.size);
    last_fourth = s.fourth;
  }
  // The symbol table's entry: its size in the file-size field, 0 in the size field.
  const std::uint32_t sym_pos = (data_end + 15) & ~15u;
  const std::size_t at = 32 * n;
  t.u16(at, 3);
  t.u16(at + 2, 1);
  t.u32(at + 8, sym_pos);
  t.u32(at + 12, o.load.xsym_bytes);
  t.u32(at + 16, 0);
  t.u32(at + 20, last_fourth);
  t.write_at(96);
  place_binary(o, -static_cast<std::int64_t>(128 + 32 * n));
  const auto recs = read_temp(o.files.sym1, o.files.sym1_name);
  o.file.seek(sym_pos);
  o.file.write(recs.data(), recs.size());
}

void write_segmented(Output& o) {
  round_segments(o);
  auto& segs = o.load.segments;
  const std::uint32_t n = static_cast<std::uint32_t>(segs.size());
  const std::uint64_t end = image_end();
  const std::uint32_t esize = sp(o, S_IS386) ? 4 : 2;
  std::uint64_t pos = 32 * std::uint64_t(n) + 32;
  std::uint32_t earlier_relocs = 0;
  std::vector<std::uint64_t> file_pos(n);
  std::vector<std::uint32_t> file_size(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    Segment& s = segs[i];
    const std::uint32_t fs = file_size_of(s, end);
    const std::uint32_t rbytes = static_cast<std::uint32_t>(s.relocs.size()) * esize;
    file_pos[i] = 32 * std::uint64_t(n) + 32 + s.base + earlier_relocs;
    file_size[i] = fs;
    Header h(o, 32);
    h.u16(0, s.cls);
    h.u16(2, s.selector);
    h.u32(4, static_cast<std::uint32_t>(file_pos[i]));
    h.u32(8, fs);
    h.u32(12, s.size);
    h.u32(16, rbytes);
    h.u32(20, static_cast<std::uint32_t>(s.relocs.size()));
    h.write_at(32 + 32 * std::uint64_t(i));
    if (fs < s.size) s.cls = 3;
    earlier_relocs += rbytes;
  }
  // Segment data (absent bytes read as the fill pattern), each followed by its relocations.
  std::vector<std::uint8_t> buf;
  for (std::uint32_t i = 0; i < n; ++i) {
    const Segment& s = segs[i];
    buf.resize(file_size[i]);
    for (std::uint32_t k = 0; k < file_size[i];) {
      const std::uint32_t a = s.base + k;
      const std::uint32_t in_page = std::min(file_size[i] - k, image::kPageSize - a % image::kPageSize);
      if (image::Page* p = image::find(a / image::kPageSize)) {
        p = image::current(p->number);
        std::memcpy(&buf[k], p->data() + a % image::kPageSize, in_page);
      } else {
        for (std::uint32_t j = 0; j < in_page; ++j) buf[k + j] = image::pattern_byte(a + j);
      }
      k += in_page;
    }
    o.file.seek(file_pos[i]);
    o.file.write(buf.data(), buf.size());
    for (std::uint32_t r : s.relocs) {
      std::uint8_t e[4];
      if (esize == 4)
        o.put32(e, r);
      else
        o.put16(e, r);
      o.file.write(e, esize);
    }
    // Segments listed out of address order must not put the symbols over another's data.
    pos = std::max(pos, o.file.tell());
  }
  const std::uint64_t sym_pos = pos;
  const auto recs = read_temp(o.files.sym2, o.files.sym2_name);
  const auto names = read_temp(o.files.sym1, o.files.sym1_name);
  o.file.seek(sym_pos);
  o.file.write(recs.data(), recs.size());
  o.file.write(names.data(), names.size());

  Header x(o, 32);
  x.bytes(0, "\x5A\x58", 2);  // the magic 0x585A, low byte first whatever the value encoding
  x.u16(2, 32 * n + 32);
  x.u16(4, n);
  x.u32(8, o.load.start);
  if (const Segment* c = first_code(o)) x.u16(10, c->selector);
  std::uint32_t flags = sp(o, S_IS386) ? 8 : 4;
  if (sp(o, S_LARGE_CODE)) flags = sp(o, S_IS386) ? 10 : 6;
  if (sp(o, S_LARGE_DATA)) flags += 1;
  x.u16(12, flags);
  x.u16(14, o.set.load_addr & 0xFFFF);
  x.u32(16, static_cast<std::uint32_t>(sym_pos));
  x.u32(20, o.load.sym_records);
  x.write_at(0);
}

}  // namespace romform
