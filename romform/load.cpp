// The loading pass over the object records, the relocation bookkeeping, the checksum
// specifications and the steps that prepare the image for the writers.
#include "romform/load.h"

#include <cctype>
#include <cstring>
#include <new>

#include "common/alert.h"
#include "common/text.h"
#include "objfile/decode.h"
#include "romform/image.h"
#include "romform/map.h"
#include "romform/settings.h"
#include "romform/writers.h"

namespace romform {

Loaded g_load;
RunFiles g_files;

void loaded_reset_for_tests() {
  g_load = Loaded{};
  g_files = RunFiles{};
}

namespace {

void note_special(Output& o, std::string_view name, std::uint32_t value) {
  for (unsigned i = 0; i < kSpecials; ++i)
    if (kSpecialNames[i] == name) {
      o.load.special[i] = value;
      return;
    }
}

void need_ok(const objfile::Body& b) {
  if (!b.ok()) alert_fatal(MSG_OBJ_SHORT_BODY);
}

// The -P and -N headers take their sizes from the special symbols, so those programs
// read the symbols even without a symbol table.
bool symbols_wanted(const Settings& s) {
  return s.sym_file_given || s.crc_loader || s.reloc || s.sa_lines || s.mz || s.cpm || s.program || s.coff ||
         s.xout || s.seg_table;
}

void put_reloc_int(RunFiles& f, std::int32_t v) {
  if (std::fwrite(&v, sizeof v, 1, f.reloc) != 1) alert_fatal(MSG_WRITE_FAILED, f.reloc_name);
}

unsigned psect_class(std::string_view name) {
  if (name == "text" || name == "_TEXT" || name == "ltext") return 1;
  if (name == "data" || name == "bss") return 2;
  return 0;
}

void on_text(Output& o, const objfile::Record& rec) {
  const auto t = objfile::decode_text(rec.body(), o.order);
  if (!t.ok) alert_fatal(MSG_OBJ_SHORT_BODY);
  o.load.text_addr = t.address;
  image::write(t.data.data(), t.address, static_cast<std::uint32_t>(t.data.size()));
  map_note(t.psect, t.address, t.data.size());
}

void on_ident(Output& o, const objfile::Record& rec) {
  const auto id = objfile::decode_ident(rec.body());
  o.order = id.order;
  o.load.machine.assign(id.machine);
  if (o.set.crc_loader) loader_opening(o);
}

void on_segment(Output& o, const objfile::Record& rec) {
  auto b = rec.cursor(o.order);
  while (b.more()) {
    const auto e = objfile::read_segment(b);
    need_ok(b);
    if (o.load.segments.size() >= kMaxSegments) alert_fatal(MSG_TOO_MANY_SEGMENTS);
    Segment s;
    s.size = e.size;
    s.base = e.base;
    s.fourth = e.extra;
    s.selector = e.selector;
    const bool code = e.name == "_TEXT" || e.name == "text" || (e.name.size() > 1 && e.name.substr(1) == "text");
    s.cls = code ? 1 : 2;
    s.flags = code ? 8 : e.name == "stack" ? 16 : 0;
    if (!o.set.x_arg.empty() && o.set.x_arg[0] == '3') s.flags += 64;
    s.flags |= 0x8000;
    try {
      s.relocs.reserve(500);
    } catch (const std::bad_alloc&) {
      alert_fatal(MSG_NO_TABLE_MEMORY, std::uint32_t{2000});
    }
    o.load.segments.push_back(std::move(s));
  }
}

void on_sym(Output& o, const objfile::Record& rec) {
  auto b = rec.cursor(o.order);
  while (b.more()) {
    const auto e = objfile::read_sym(b);
    need_ok(b);
    if (o.files.sym_text) {
      char value[16];
      const int n = std::snprintf(value, sizeof value, "%04x ", unsigned(e.value));
      o.files.sym_text->write(value, static_cast<std::size_t>(n));
      o.files.sym_text->write(e.name);
      o.files.sym_text->put('\n');
    }
    if (o.set.reloc && e.name == o.set.reloc_name) {
      o.load.reloc_value = e.value;
      o.load.reloc_found = true;
    }
    note_special(o, e.name, e.value);
    symbol_entry(o, e);
  }
}

void on_xsym(Output& o, const objfile::Record& rec) {
  auto b = rec.cursor(o.order);
  while (b.more()) {
    const auto e = objfile::read_xsym(b);
    need_ok(b);
    note_special(o, e.name, e.value);
    if (o.set.xout || o.set.seg_exe) xsym_entry(o, e);
  }
}

void on_reloc(Output& o, const objfile::Record& rec) {
  const Settings& s = o.set;
  const std::uint32_t text = o.load.text_addr;
  Segment* seg = nullptr;
  if (s.seg_exe && s.long_reloc)
    for (auto& sg : o.load.segments)
      if (sg.base <= text && std::uint64_t(text) < std::uint64_t(sg.base) + sg.size) {
        seg = &sg;
        break;
      }
  auto b = rec.cursor(o.order);
  while (b.more()) {
    const auto e = objfile::read_reloc_head(b);
    if (e.has_expression()) objfile::decode_expr(b, [](const objfile::ExprItem&) {});
    need_ok(b);
    if (!s.long_reloc && std::uint64_t(e.offset) + text > 0xFFFE) alert_fatal(MSG_ADDRESS_RANGE);
    if (s.program) {
      if (e.kind_width != 0x04) continue;
    } else if (e.kind_width != (s.long_reloc ? 0x82 : 0x02)) {
      alert_msg(MSG_BAD_RELOC_KIND);
    }
    if (s.cpm && s.long_reloc && o.files.reloc)
      put_reloc_int(o.files, static_cast<std::int32_t>(e.has_expression() ? 0 : psect_class(e.target)));
    const std::uint32_t pos = e.offset + text;
    if (seg) {
      try {
        if (seg->relocs.size() == seg->relocs.capacity()) seg->relocs.reserve(seg->relocs.size() + 500);
        seg->relocs.push_back(pos - seg->base);
      } catch (const std::bad_alloc&) {
        alert_fatal(MSG_NO_TABLE_MEMORY, static_cast<std::uint32_t>((seg->relocs.size() + 500) * 4));
      }
    } else if (o.files.reloc) {
      put_reloc_int(o.files, static_cast<std::int16_t>(pos & 0xFFFF));
      if (s.long_reloc || s.program) put_reloc_int(o.files, static_cast<std::int32_t>(pos) >> 16);
    }
    if (++o.load.reloc_count == 0) alert_fatal(MSG_TOO_MANY_RELOCS);
  }
}

}  // namespace

void load_pass(objfile::Input& in, Output& o) {
  const objfile::Limits limits{objfile::kLastType, objfile::kMaxBody};
  objfile::Record rec;
  const bool syms = symbols_wanted(o.set);
  for (;;) {
    const objfile::Read got = objfile::read_record(in, rec, limits);
    // A read that fails is not the end of the file.
    if (got != objfile::Read::ok && in.error()) alert_fatal(MSG_READ_FAILED, o.set.input);
    switch (got) {
      case objfile::Read::ok: break;
      case objfile::Read::end_of_input: alert_fatal(MSG_OBJ_NO_END);
      case objfile::Read::bad_type: alert_fatal(MSG_OBJ_BAD_TYPE);
      case objfile::Read::too_long: alert_fatal(MSG_OBJ_BODY_TOO_LONG);
      case objfile::Read::truncated: alert_fatal(MSG_OBJ_SHORT_BODY);
    }
    switch (rec.type) {
      case objfile::TEXT: on_text(o, rec); break;
      case objfile::START: o.load.start = rec.cursor(o.order).u32(); break;
      case objfile::SEGSTART: o.load.start_segment = rec.cursor(o.order).u32(); break;
      case objfile::IDENT: on_ident(o, rec); break;
      case objfile::SEGMENT:
        if (o.set.seg_table) on_segment(o, rec);
        break;
      case objfile::XSYM:
        if (o.set.seg_table) on_xsym(o, rec);
        break;
      case objfile::SYM:
        if (syms) on_sym(o, rec);
        break;
      case objfile::RELOC: on_reloc(o, rec); break;
      case objfile::END: return;
      default: break;
    }
  }
}

// ---- checksum specifications ----

namespace {

struct SpecReader {
  std::string_view t;
  std::size_t i = 0;
  void skip_space() {
    for (;;) {
      while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
      if (t.substr(i, 2) != "/*") return;
      const std::size_t e = t.find("*/", i + 2);
      i = e == std::string_view::npos ? t.size() : e + 2;
    }
  }
  bool number(std::uint32_t& v) {
    skip_space();
    std::size_t j = i;
    if (t.substr(j, 2) == "0x" || t.substr(j, 2) == "0X") j += 2;
    if (j >= t.size() || text::hex_digit(t[j]) < 0) return false;
    v = 0;
    for (int d; j < t.size() && (d = text::hex_digit(t[j])) >= 0; ++j) v = v * 16 + static_cast<std::uint32_t>(d);
    i = j;
    return true;
  }
  bool sign(char c) {
    skip_space();
    if (i < t.size() && t[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
};

}  // namespace

void parse_checksum_specs(std::string_view text) {
  SpecReader r{text};
  for (;;) {
    r.skip_space();
    if (r.i >= text.size()) return;
    ChecksumSpec c{};
    if (!r.number(c.start) || !r.sign('-') || !r.number(c.end) || !r.number(c.dest)) {
      alert_msg(MSG_BAD_CHECKSUM_SPEC);
      return;
    }
    c.dest_end = c.dest;
    if (r.sign('-') && !r.number(c.dest_end)) {
      alert_msg(MSG_BAD_CHECKSUM_SPEC);
      return;
    }
    if (r.sign('+') && !r.number(c.initial)) {
      alert_msg(MSG_BAD_CHECKSUM_SPEC);
      return;
    }
    // The table is full: the rest is not read, and that is an error.
    if (g_load.checksums.size() >= kMaxChecksums) {
      alert_msg(MSG_BAD_CHECKSUM_SPEC);
      return;
    }
    g_load.checksums.push_back(c);
  }
}

void read_checksum_specs(std::FILE* in, const std::string& name) {
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
  if (std::ferror(in)) alert_fatal(MSG_READ_FAILED, name);
  parse_checksum_specs(text);
}

void compute_checksums(Output& o) {
  for (const ChecksumSpec& c : o.load.checksums) {
    std::uint32_t sum = c.initial;
    for (std::uint64_t a = c.start; a <= c.end;) {
      image::Page* p = image::current(static_cast<std::uint32_t>(a / image::kPageSize));
      const std::uint64_t stop = std::min<std::uint64_t>(std::uint64_t(c.end) + 1, p->base() + image::kPageSize);
      const std::uint8_t* d = p->data();
      for (; a < stop; ++a) sum += d[a % image::kPageSize];
    }
    const std::uint32_t width = c.dest_end - c.dest + 1;
    std::uint32_t value = 0;
    unsigned bits = 0;
    switch (width) {
      case 1: value = sum & 0xFF; bits = 8; break;
      case 2: value = sum & 0xFFFF; bits = 16; break;
      case 4: value = sum; bits = 32; break;
      default: alert_fatal(MSG_CHECKSUM_WIDTH);
    }
    alert_msg(MSG_CHECKSUM_STORED, bits, value, c.dest);
    map_note_checksum(c.start, c.end, c.dest, bits, value);
    std::uint8_t bytes[4] = {};
    if (bits == 8)
      bytes[0] = static_cast<std::uint8_t>(value);
    else if (bits == 16)
      objfile::put_u16(bytes, static_cast<std::uint16_t>(value), o.order);
    else
      objfile::put_u32(bytes, value, o.order);
    image::write(bytes, c.dest, width);
  }
}

// ---- temporaries ----

std::vector<std::uint8_t> read_temp(std::FILE*& f, const std::string& name) {
  std::vector<std::uint8_t> data;
  if (!f) return data;
  if (std::fflush(f) != 0) alert_fatal(MSG_WRITE_FAILED, name);
  const long size = std::ftell(f);
  std::fclose(f);
  f = std::fopen(name.c_str(), "rb");
  if (!f) alert_fatal(MSG_CANT_OPEN, "temporary", name);
  data.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  if (std::fread(data.data(), 1, data.size(), f) != data.size()) alert_fatal(MSG_READ_BACK_FAILED, name);
  std::fclose(f);
  f = nullptr;
  return data;
}

std::vector<std::int32_t> read_reloc_temp(RunFiles& files) {
  const auto bytes = read_temp(files.reloc, files.reloc_name);
  std::vector<std::int32_t> v(bytes.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

// ---- preparing the output pass ----

namespace {

bool dos_table_wanted(const Output& o) {
  return o.set.mz && o.set.long_reloc && o.set.reloc_name == "Dos_hdr" && !o.load.reloc_found;
}

void write_dos_table(Output& o) {
  const auto v = read_reloc_temp(o.files);
  o.file.seek(64);
  for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
    // The low word was kept sign-extended; the table wants its 16 bits.
    const std::uint32_t low = static_cast<std::uint16_t>(v[i]);
    const std::uint32_t high = static_cast<std::uint32_t>(v[i + 1]);
    std::uint8_t e[4];
    o.put16(e, low & 0xF);
    o.put16(e + 2, (low >> 4) | ((high & 0xF) << 12));
    o.file.write(e, 4);
  }
}

void write_reloc_words(Output& o) {
  const auto v = read_reloc_temp(o.files);
  std::vector<std::uint8_t> w;
  auto add = [&](std::uint32_t x) {
    w.push_back(static_cast<std::uint8_t>(x));
    w.push_back(static_cast<std::uint8_t>(x >> 8));
  };
  add(o.load.reloc_count);
  for (std::int32_t x : v) add(static_cast<std::uint32_t>(x));
  image::write(w.data(), o.load.reloc_value, static_cast<std::uint32_t>(w.size()));
}

}  // namespace

bool dos_relocation_table(const Output& o) { return dos_table_wanted(o); }

void prepare_output(Output& o) {
  const Settings& s = o.set;
  if (s.reloc && !(s.seg_exe || s.program || (s.cpm && s.long_reloc))) {
    if (dos_table_wanted(o))
      write_dos_table(o);
    else
      write_reloc_words(o);
  }
  compute_checksums(o);
  // The lowest image address is that of the first page holding data: pages that a
  // checksum range only read are empty and do not count.
  o.load.lowest = 0;
  for (const image::Page* p : image::in_address_order())
    if (p->has_data()) {
      o.load.lowest = p->low;
      break;
    }
  if (o.load.start == kUnset) o.load.start = static_cast<std::uint32_t>(o.load.lowest);
  auto& sp = o.load.special;
  if (static_cast<std::int32_t>(sp[S_HTEXT]) < static_cast<std::int32_t>(sp[S_H_TEXT])) {
    sp[S_HTEXT] = sp[S_H_TEXT];
    sp[S_LTEXT] = sp[S_L_TEXT];
    sp[S_BTEXT] = sp[S_B_TEXT];
  }
  if (sp[S_ATXSEGADR] != 0 && s.seg_table) {
    std::uint32_t a = sp[S_ATXSEGADR];
    for (const Segment& sg : o.load.segments) {
      std::uint8_t e[12];
      o.put32(e, sg.base);
      o.put32(e + 4, sg.size);
      o.put16(e + 8, sg.selector);
      o.put16(e + 10, sg.cls == 1 ? 1 : 0);
      image::write(e, a, 12);
      a += 12;
    }
  }
}

}  // namespace romform
