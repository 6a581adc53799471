// ROM image writers: the shared walk over the pages, Intel HEX, Motorola S-records, the
// two Tektronix formats, the plain and headed binary images and the CRC loader file.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/alert.h"
#include "common/buildtime.h"
#include "common/hexline.h"
#include "common/osdep.h"
#include "romform/image.h"
#include "romform/load.h"
#include "romform/settings.h"
#include "romform/writers.h"

namespace romform {

objfile::ByteOrder Output::value_order() const {
  objfile::ByteOrder v = order;
  if (set.reverse) {
    for (auto& b : v.o32) b = static_cast<std::uint8_t>(3 - (b & 3u));
    for (auto& b : v.o16) b = static_cast<std::uint8_t>(1 - (b & 1u));
  }
  return v;
}
void Output::put16(std::uint8_t* d, std::uint32_t v) const { objfile::put_u16(d, static_cast<std::uint16_t>(v), value_order()); }
void Output::put32(std::uint8_t* d, std::uint32_t v) const { objfile::put_u32(d, v, value_order()); }


namespace {

// The walk itself, made for each writer's record function so that the call per record
// is direct.
template <class Emit>
void walk(const Settings& s, std::uint32_t limit, bool skip_absent, Emit&& emit) {
  if (s.rec_len != 0 && s.rec_len < limit) limit = s.rec_len;
  const std::uint32_t m = s.rec_align;
  // A record's count is one byte: where raising a full record to the alignment would pass
  // 255 bytes (the loader file's limit), the limit goes down to a multiple of the alignment.
  if (m && limit <= 255 && limit > 256 - m) limit -= limit % m;
  std::uint8_t buf[image::kPageSize + 32];
  const auto pages = image::in_address_order();
  for (std::size_t idx = 0; idx < pages.size(); ++idx) {
    if (!pages[idx]->has_data()) continue;
    // The page stays in memory for its whole walk: the writers never touch the image, and
    // only the last record of a page makes another page (the next one) current.
    image::Page* const p = image::current(pages[idx]->number);
    const std::uint8_t* const d = p->data();
    const std::uint8_t* const f = p->flags();
    const std::uint64_t base = p->base(), page_end = base + image::kPageSize;
    std::uint64_t addr = p->low;
    if (m) addr -= addr % m;
    std::uint64_t left = p->high - addr;
    std::uint64_t run_end = 0;  // end of the run of present bytes that holds addr
    while (left > 0) {
      if (skip_absent && addr >= run_end) {
        while (left > 0 && addr < page_end && !f[addr - base]) ++addr, --left;
        if (left == 0) break;
        const void* gap = std::memchr(f + (addr - base), 0, page_end - addr);
        run_end = gap ? base + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(gap) - f) : page_end;
      }
      std::uint64_t size = std::min<std::uint64_t>(limit, left);
      if (skip_absent) size = std::min(size, run_end - addr);
      if (m && size % m) {
        size += m - size % m;
        if (size > left) left = size;
      }
      const std::uint8_t* rec = d + (addr - base);
      const std::uint64_t in_page = std::min<std::uint64_t>(size, page_end - addr);
      if (in_page < size) {
        // Bytes past the page's end come from the next page when it holds them.
        std::memcpy(buf, rec, in_page);
        image::Page* q = idx + 1 < pages.size() ? image::current(pages[idx + 1]->number) : nullptr;
        for (std::uint64_t i = in_page; i < size; ++i) {
          const std::uint64_t a = addr + i;
          if (q && q->low <= a && a < q->base() + image::kPageSize) {
            buf[i] = q->data()[a - q->base()];
            q->flags()[a - q->base()] = 0;
            image::mark_changed(q);
          } else {
            buf[i] = 0xFF;
          }
        }
        rec = buf;
      }
      emit(static_cast<std::uint32_t>(addr), rec, static_cast<std::uint32_t>(size));
      addr += size;
      left -= size;
    }
  }
}

}  // namespace

void walk_image(const Settings& s, std::uint32_t limit, bool skip_absent, RecordFn emit, void* context) {
  walk(s, limit, skip_absent,
       [=](std::uint32_t address, const std::uint8_t* data, std::uint32_t n) { emit(context, address, data, n); });
}

namespace {

// One text line under construction (the Tektronix formats, whose checksums are sums of
// digit values, so each byte's digits are made with its part of the sum).
struct Line {
  char s[1200];
  std::size_t n = 0;
  void ch(char c) { s[n++] = c; }
  void str(std::string_view t) {
    std::memcpy(s + n, t.data(), t.size());
    n += t.size();
  }
  void byte(std::uint32_t b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    s[n++] = kDigits[(b >> 4) & 0xF];
    s[n++] = kDigits[b & 0xF];
  }
  void word(std::uint32_t w) {
    byte(w >> 8);
    byte(w);
  }
  void end(OutFile& out) {
    s[n++] = '\n';
    out.write(s, n);
    n = 0;
  }
};

// Records are made by the common encoder straight in the output's buffer: room for the
// longest record and its line end, then the line end after the record.
template <std::size_t Max>
inline char* record_room(OutFile& out) {
  return reinterpret_cast<char*>(out.room(Max + 1));
}
inline void record_done(OutFile& out, char* start, char* end) {
  *end++ = '\n';
  out.advance(static_cast<std::size_t>(end - start));
}

// ---- Intel HEX ----

struct HexState {
  OutFile& out;
  std::uint32_t announced = 0;
  bool linear = false;
};

void hex_ext(OutFile& out, unsigned type, std::uint32_t value) {
  char* const p = record_room<hexline::kIntelMax>(out);
  const auto v = static_cast<std::uint16_t>(value);
  record_done(out, p, type == 4 ? hexline::intel_extended_linear(p, v) : hexline::intel_extended_segment(p, v));
}

void hex_record(HexState& hx, std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
  const std::uint32_t upper = address & 0xFFFF0000u;
  if (upper != hx.announced) {
    if (hx.linear)
      hex_ext(hx.out, 4, upper >> 16);
    else
      hex_ext(hx.out, 2, (upper >> 4) & 0xFFFF);
    hx.announced = upper;
  }
  char* const p = record_room<hexline::kIntelMax>(hx.out);
  record_done(hx.out, p, hexline::intel_data(p, static_cast<std::uint16_t>(address), data, n));
}

}  // namespace

void write_intel_hex(Output& o) {
  HexState hx{o.file};
  // A segment value cannot reach 1 MB and more: such an image is written with linear
  // address records, as with -I.
  hx.linear = o.set.linear || image::high_water() > 0x100000;
  walk(o.set, 32, true,
             [&hx](std::uint32_t address, const std::uint8_t* data, std::uint32_t n) { hex_record(hx, address, data, n); });
  const std::uint32_t s = o.load.start_segment;
  if (s * 16 != hx.announced) {
    if (hx.linear && s == 0) {
      hex_ext(o.file, 4, 0);
    } else {
      hx.announced = s * 16;
      hex_ext(o.file, 2, s & 0xFFFF);
    }
  }
  char* const p = record_room<hexline::kIntelMax>(o.file);
  record_done(o.file, p, hexline::intel_end(p, static_cast<std::uint16_t>(o.load.start)));
}

// ---- Motorola S-records ----

namespace {

void srec(OutFile& out, char type, std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
  char* const p = record_room<hexline::kSrecMax>(out);
  record_done(out, p, hexline::srec(p, type, address, data, n));
}

}  // namespace

void write_srecords(Output& o) {
  OutFile& out = o.file;
  const std::string& name = o.set.input;
  const std::size_t n = std::min<std::size_t>(name.size(), 252);
  srec(out, '0', 0, reinterpret_cast<const std::uint8_t*>(name.data()), static_cast<std::uint32_t>(n));
  walk(o.set, 32, true, [&out](std::uint32_t address, const std::uint8_t* data, std::uint32_t count) {
    const char type = address <= 0xFFFF ? '1' : address <= 0xFFFFFF ? '2' : '3';
    char* const p = record_room<hexline::kSrecMax>(out);
    record_done(out, p, hexline::srec(p, type, address, data, count));
  });
  const std::uint32_t a = o.load.start;
  if (a <= 0xFFFF)
    srec(out, '9', a, nullptr, 0);
  else if (a <= 0xFFFFFF)
    srec(out, '8', a, nullptr, 0);
  else
    srec(out, '7', a, nullptr, 0);
}

// ---- Tektronix ----

namespace {

unsigned nibble_sum(std::uint32_t v, int digits) {
  unsigned s = 0;
  for (int i = 0; i < digits; ++i) s += (v >> (4 * i)) & 0xF;
  return s;
}

void tek_record(OutFile& out, std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
  Line l;
  const std::uint32_t a = address & 0xFFFF;
  l.ch('/');
  l.word(a);
  l.byte(n);
  l.byte(nibble_sum(a, 4) + nibble_sum(n, 2));
  unsigned s = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    l.byte(data[i]);
    s += nibble_sum(data[i], 2);
  }
  l.byte(s);
  l.end(out);
}

}  // namespace

void write_tek(Output& o) {
  // A record costs far more than the call that makes it: the walk calls it through a pointer.
  walk_image(
      o.set, 30, true,
      [](void* out, std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
        tek_record(*static_cast<OutFile*>(out), address, data, n);
      },
      &o.file);
  Line l;
  const std::uint32_t a = o.load.start & 0xFFFF;
  l.ch('/');
  l.word(a);
  l.str("00");
  l.byte(nibble_sum(a, 4));
  l.end(o.file);
}

// ---- extended Tektronix ----

int tek_char_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 40;
  switch (c) {
    case '$': return 36;
    case '%': return 37;
    case '.': return 38;
    case '_': return 39;
    default: return -1;
  }
}

std::uint8_t tek_ext_checksum(std::string_view len_type, std::string_view body) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < len_type.size(); ++i) {
    const char c = len_type[i];
    const int v = tek_char_value(c);
    // The length digits are hexadecimal; the type must be a decimal digit.
    if (v < 0 || (i == 2 && !(c >= '0' && c <= '9'))) {
      alert_msg(MSG_BAD_TEK_CHAR, c);
      if (v < 0) continue;
    }
    sum += static_cast<unsigned>(v);
  }
  for (char c : body) {
    const int v = tek_char_value(c);
    if (v < 0)
      alert_msg(MSG_BAD_TEK_CHAR, c);
    else
      sum += static_cast<unsigned>(v);
  }
  return static_cast<std::uint8_t>(sum);
}

namespace {

void tek_ext_record(OutFile& out, char type, std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
  Line body;
  if (address <= 0xFFFF) {
    body.ch('4');
    body.word(address);
  } else {
    body.ch('8');
    body.word(address >> 16);
    body.word(address);
  }
  for (std::uint32_t i = 0; i < n; ++i) body.byte(data[i]);
  Line head;
  head.byte(static_cast<std::uint32_t>(body.n + 5));
  head.ch(type);
  const std::uint8_t sum = tek_ext_checksum({head.s, head.n}, {body.s, body.n});
  Line l;
  l.ch('%');
  l.str({head.s, head.n});
  l.byte(sum);
  l.str({body.s, body.n});
  l.end(out);
}

}  // namespace

void write_tek_ext(Output& o) {
  walk(o.set, 30, true, [&o](std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
    tek_ext_record(o.file, '6', address, data, n);
  });
  tek_ext_record(o.file, '8', o.load.start, nullptr, 0);
  // The extended Tektronix end record is followed by an empty line, as loaders of that
  // format have always been given it.
  o.file.write("\n");
}

// ---- binary placement ----

std::uint8_t gap_fill_byte(std::uint32_t f, const objfile::ByteOrder& order, std::uint32_t a) {
  std::uint32_t v = f >> (8 * (order.o32[a % 4] & 3u));
  if (v == 0) v = f >> (8 * (order.o16[a % 2] & 1u));
  if (v == 0) v = f;
  return static_cast<std::uint8_t>(v);
}

namespace {

// Fill bytes from `from` up to `to`, at file offset address - base.
void fill_gap(Output& o, std::int64_t base, std::uint64_t from, std::uint64_t to) {
  if (static_cast<std::int64_t>(from) < base) from = static_cast<std::uint64_t>(base);
  if (from >= to) return;
  o.file.seek(static_cast<std::uint64_t>(static_cast<std::int64_t>(from) - base));
  std::uint8_t buf[4096];
  while (from < to) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, to - from));
    for (std::size_t i = 0; i < k; ++i) buf[i] = gap_fill_byte(o.set.fill, o.order, static_cast<std::uint32_t>(from + i));
    o.file.write(buf, k);
    from += k;
  }
}

}  // namespace

std::uint64_t place_binary(Output& o, std::int64_t base) {
  std::uint64_t prev_end = o.load.lowest;
  walk(o.set, 1024, false, [&](std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
    if (address > prev_end) fill_gap(o, base, prev_end, address);
    std::int64_t off = static_cast<std::int64_t>(address) - base;
    // Bytes below the image base have no place in the file.
    if (off < 0) {
      const std::uint32_t skip = static_cast<std::uint32_t>(std::min<std::int64_t>(-off, n));
      data += skip;
      n -= skip;
      off = 0;
    }
    o.file.seek(static_cast<std::uint64_t>(off));
    o.file.write(data, n);
    prev_end = std::max<std::uint64_t>(prev_end, static_cast<std::uint64_t>(off + base) + n);
  });
  return prev_end;
}

void write_binary(Output& o) {
  const Settings& s = o.set;
  std::int64_t base;
  if (s.base_given) {
    base = s.base_addr;
  } else {
    // With an alignment the first record may start below the lowest address: the file
    // then starts at that aligned address.
    std::uint64_t low = o.load.lowest;
    if (s.rec_align) low -= low % s.rec_align;
    base = static_cast<std::int64_t>(low);
  }
  const std::uint64_t end = place_binary(o, base);
  if (s.pad_given && s.pad_end > end) fill_gap(o, base, end, s.pad_end);
}

void write_headed(Output& o) {
  const Settings& s = o.set;
  std::uint8_t h[32] = {};
  std::memcpy(h, "ZLZ9.00", 7);
  o.put32(h + 8, 32);
  const std::uint64_t hw = image::high_water();
  o.put32(h + 12, static_cast<std::uint32_t>(std::max<std::uint64_t>(s.pad_given ? s.pad_end : 0, hw)));
  std::memcpy(h + 16, o.load.machine.data(), std::min<std::size_t>(o.load.machine.size(), 15));
  o.file.seek(0);
  o.file.write(h, sizeof h);
  // Padded like the plain image, so the file reaches the end the header announces.
  const std::uint64_t end = place_binary(o, -32);
  if (s.pad_given && s.pad_end > end) fill_gap(o, -32, end, s.pad_end);
}

// ---- CRC loader file ----

// The bits of each byte enter low bit first, which is the usual high-bit-first register
// fed with the byte's bits reversed; one table step then does all eight.
std::uint16_t crc16_update(std::uint16_t reg, std::uint8_t byte) {
  static const auto table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned r = i << 8;
      for (int k = 0; k < 8; ++k) r = (r & 0x8000) ? (r << 1) ^ 0x8005u : r << 1;
      t[i] = static_cast<std::uint16_t>(r);
    }
    return t;
  }();
  unsigned rev = 0;
  for (int k = 0; k < 8; ++k) rev |= ((byte >> k) & 1u) << (7 - k);
  return static_cast<std::uint16_t>((reg << 8) ^ table[((reg >> 8) ^ rev) & 0xFF]);
}

namespace {

void loader_put(Output& o, const std::uint8_t* d, std::size_t n) {
  o.file.write(d, n);
  for (std::size_t i = 0; i < n; ++i) o.loader_crc = crc16_update(o.loader_crc, d[i]);
}

}  // namespace

void loader_opening(Output& o) {
  const std::tm tm = buildtime_calendar(buildtime_now());
  const std::uint8_t day = static_cast<std::uint8_t>(tm.tm_mday);
  const std::uint8_t mon = static_cast<std::uint8_t>(tm.tm_mon + 1);
  const std::uint8_t year = static_cast<std::uint8_t>(tm.tm_year);
  o.loader_crc = 0;
  const std::uint8_t m[4] = {'M', day, mon, year};
  loader_put(o, m, 4);
  o.loader_crc = crc16_update(o.loader_crc, '?');
  std::uint8_t q[3] = {'?'};
  o.put16(q + 1, o.loader_crc);
  o.file.write(q, 3);
  o.loader_crc = 0;
  std::string_view name = o.set.output;
  // The extension is the last component's: a dot in a directory name is not one.
  const std::size_t last = name.size() - path_last_component(name).size();
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot >= last) name = name.substr(0, dot);
  name = name.substr(0, 255);
  const std::uint8_t r[8] = {0x01, 0x04, static_cast<std::uint8_t>((o.order.o16[0] & 1u) == 0 ? 3 : 2), 0x10, day, mon, year,
                             static_cast<std::uint8_t>(name.size())};
  loader_put(o, r, 8);
  loader_put(o, reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
}

void loader_symbol_record(Output& o, const std::uint8_t* rec, std::size_t n) { loader_put(o, rec, n); }

void write_loader(Output& o) {
  walk(o.set, 255, true, [&o](std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
    std::uint8_t h[8] = {'Q', 0x01};
    o.put32(h + 2, address);
    h[6] = '9';
    h[7] = static_cast<std::uint8_t>(n);
    loader_put(o, h, 8);
    loader_put(o, data, n);
  });
  std::uint8_t e[7] = {'=', 0, 0};
  o.put32(e + 3, o.load.start);
  loader_put(o, e, 7);
  std::uint8_t c[3];
  o.put16(c, o.loader_crc);
  c[2] = 0xFF;
  o.file.write(c, 3);
}

void write_output(Output& o) {
  const Settings& s = o.set;
  if (s.cod) write_cod(o);
  else if (s.seg_exe) write_segmented(o);
  else if (s.xout) write_xout(o);
  else if (s.coff) write_coff(o);
  else if (s.program) s.hdr32 ? write_hdr32(o) : write_program(o);
  else if (s.mz) write_mz(o);
  else if (s.cpm) write_cpm(o);
  else if (s.crc_loader) write_loader(o);
  else if (s.headed) write_headed(o);
  else if (s.binary) write_binary(o);
  else if (s.tek_ext) write_tek_ext(o);
  else if (s.tek) write_tek(o);
  else if (s.motorola) write_srecords(o);
  else write_intel_hex(o);
}

}  // namespace romform
