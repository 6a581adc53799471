// Outputs made from the object's symbols while it is read ("SA" lines, loader "L" records,
// the symbol records of the executable layouts), and the COD debug file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/alert.h"
#include "common/buildtime.h"
#include "common/osdep.h"
#include "romform/image.h"
#include "romform/load.h"
#include "romform/settings.h"
#include "romform/writers.h"

namespace romform {
namespace {

// A null file or a zero length is skipped without complaint, so callers need not check for either.
// A short write ends the run with the temporary's name in the message.
void put_temp(std::FILE* f, const std::string& name, const void* d, std::size_t n) {
  if (f && n && std::fwrite(d, 1, n, f) != n) alert_fatal(MSG_WRITE_FAILED, name);
}

// Names must match in full. Class 0 covers every other psect, the empty one included, and
// loader_symbol picks the record kind by it.
std::uint16_t loader_class(std::string_view psect) {
  if (psect == "data" || psect == "bss") return 3;
  if (psect == "rbss" || psect == "rdata" || psect == "strings") return 2;
  if (psect == "rbit") return 5;
  if (psect == "text" || psect == "code") return 1;
  return 0;
}

// Builds one "L" record and sends it through loader_symbol_record, so that its bytes enter the
// running CRC as well as the file. The name "main" gives 9 + 4 + 3 = 16 bytes, the last three
// zero.
void loader_symbol(Output& o, const objfile::SymEntry& e) {
  const std::uint16_t cls = loader_class(e.psect);
  std::uint8_t kind;
  if (e.flags & objfile::kSymGlobal)
    kind = (e.flags & objfile::kSymTypeMask) == objfile::SYM_EXTERN ? 5 : cls == 0 ? 1 : 2;
  else
    kind = cls == 0 ? 3 : 4;
  std::string name;
  // A name that begins with a digit gets a "#" in front, which counts towards the length byte and
  // the 255 limit.
  if (!e.name.empty() && e.name[0] >= '0' && e.name[0] <= '9') name = "#";
  name.append(e.name);
  // The length field is one byte.
  if (name.size() > 255) name.resize(255);
  std::uint8_t rec[9 + 255 + 3] = {'L', kind};
  o.put16(rec + 2, cls);
  o.put32(rec + 4, e.value);
  rec[8] = static_cast<std::uint8_t>(name.size());
  std::memcpy(rec + 9, name.data(), name.size());
  loader_symbol_record(o, rec, 9 + name.size() + 3);
}

bool starts(std::string_view s, char c) { return !s.empty() && s[0] == c; }

}  // namespace

// The formats are tested independently, so one symbol may go to several outputs. "SA" lines and
// loader records enter the main output during the loading pass, ahead of the image records; the
// other layouts collect theirs in temporaries.
void symbol_entry(Output& o, const objfile::SymEntry& e) {
  const Settings& s = o.set;
  RunFiles& f = o.files;
  if (s.sa_lines) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, " %X 0 -17 1 1\n", unsigned(e.value));
    o.file.write("SA ");
    o.file.write(e.name);
    o.file.write(line, static_cast<std::size_t>(n));
  }
  if (s.crc_loader) loader_symbol(o, e);
  if (s.program && s.sym_table && !s.hdr32) {
    std::uint8_t rec[14] = {};
    // Names are cut to 8 bytes and zero padded; one of 8 bytes or more leaves no terminator.
    std::memcpy(rec, e.name.data(), std::min<std::size_t>(e.name.size(), 8));
    std::uint16_t type = 0;
    if (starts(e.psect, 't') || starts(e.psect, '_'))
      type = 0xA200;
    else if (starts(e.psect, 'd'))
      type = 0xA400;
    else if (starts(e.psect, 'b'))
      type = 0xA100;
    o.put16(rec + 8, type);
    o.put32(rec + 10, e.value);
    put_temp(f.sym2, f.sym2_name, rec, sizeof rec);
    ++o.load.sym_records;
  }
  if (s.coff) {
    std::uint8_t rec[18] = {};
    // The name goes to sym1, and the record holds its offset there. The offset must be stored
    // before it is advanced below: "main" moves it on by 5, its NUL included.
    o.put32(rec + 4, o.load.string_offset);
    o.put32(rec + 8, e.value);
    std::uint16_t section;
    if (starts(e.psect, 't') || starts(e.psect, '_'))
      section = 1;
    else if (starts(e.psect, 'd'))
      section = 2;
    else if (starts(e.psect, 'b'))
      section = 3;
    else if (e.psect.empty())
      section = (e.flags & 6) ? 0 : 0xFFFF;
    else
      section = 0xFFFF;
    o.put16(rec + 12, section);
    rec[16] = 2;
    put_temp(f.sym2, f.sym2_name, rec, sizeof rec);
    put_temp(f.sym1, f.sym1_name, e.name.data(), e.name.size());
    put_temp(f.sym1, f.sym1_name, "", 1);
    o.load.string_offset += static_cast<std::uint32_t>(e.name.size() + 1);
    ++o.load.sym_records;
  }
}

// With -x each record is followed by its name in sym1; otherwise records go to sym2 and names
// alone to sym1. For "main", xsym_bytes grows by 8 + 4 + 1 = 13 and xsym_names by 5.
void xsym_entry(Output& o, const objfile::XsymEntry& e) {
  RunFiles& f = o.files;
  std::uint16_t type;
  const std::string_view p = e.psect;
  if (p.empty())
    type = 1;
  else if (p == "_TEXT" || p == "text" || p == "ltext")
    type = 2;
  else if (p == "bss" || p == "lbss")
    type = 4;
  else
    type = 3;
  if (e.flags & objfile::kSymGlobal) type += 0x20;
  std::uint8_t rec[8];
  o.put16(rec, type);
  o.put16(rec + 2, e.segment);
  o.put32(rec + 4, e.value);
  if (o.set.xout) {
    put_temp(f.sym1, f.sym1_name, rec, 8);
  } else {
    put_temp(f.sym2, f.sym2_name, rec, 8);
  }
  put_temp(f.sym1, f.sym1_name, e.name.data(), e.name.size());
  put_temp(f.sym1, f.sym1_name, "", 1);
  o.load.xsym_bytes += static_cast<std::uint32_t>(8 + e.name.size() + 1);
  o.load.xsym_names += static_cast<std::uint32_t>(e.name.size() + 1);
  ++o.load.sym_records;
}

// ---- COD debug file ----

namespace {
constexpr std::uint32_t kBlock = 512;
constexpr std::uint32_t kChunks = 128;
// The notice starts at directory byte 363 and must stay within 80 bytes, or it would run into the
// block numbers at 443.
constexpr std::string_view kNotice = "Copyright (C) 2007 ZELTRIX Software";
}  // namespace

// Block 0 is kept for the directory, which is complete only at the end and so is written last.
// Code blocks follow from block 1, then the two map blocks.
void write_cod(Output& o) {
  std::uint8_t dir[kBlock] = {};
  std::uint8_t map[2 * kBlock] = {};
  std::uint32_t block = 1;
  const auto all = image::in_address_order();
  const std::size_t count = std::min<std::size_t>(all.size(), 64);
  bool dropped = false;
  // Writes one half page as a whole block; the map entry tells which addresses in it count, both
  // ends inclusive. k is the address divided by 512 and must stay below 128, since the slots end
  // where the source name begins, at byte 256.
  auto code_block = [&](image::Page* p, unsigned half, std::uint32_t k, std::uint32_t first, std::uint32_t last) {
    o.file.seek(std::uint64_t(block) * kBlock);
    o.file.write(p->data() + half * kBlock, kBlock);
    o.put16(dir + 2 * k, block);
    o.put16(map + 4 * k, first & 0xFFFF);
    o.put16(map + 4 * k + 2, last & 0xFFFF);
    ++block;
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (!all[i]->has_data()) continue;
    const std::uint32_t number = all[i]->number;
    // The block index covers 64 KB; data above it has no slot and is left out.
    if (number >= kChunks / 2) {
      dropped = true;
      continue;
    }
    image::Page* p = image::current(number);
    const std::uint64_t low = p->low, high = p->high, base = p->base();
    // `high` is one past the last byte. A page at 0x800 holding 0x900 up to 0xB00 gives slot 4
    // with 0x900 to 0x9FF, and slot 5 with 0xA00 to 0xAFF.
    if (low < base + kBlock) {
      const std::uint32_t k = static_cast<std::uint32_t>(low / kBlock);
      code_block(p, 0, k, static_cast<std::uint32_t>(low),
                 static_cast<std::uint32_t>(high <= base + kBlock ? high - 1 : k * kBlock + kBlock - 1));
    }
    if (high - 1 >= base + kBlock) {
      const std::uint32_t k = number * 2 + 1;
      code_block(p, 1, k, static_cast<std::uint32_t>(std::max<std::uint64_t>(std::uint64_t(k) * kBlock, low)),
                 static_cast<std::uint32_t>(high - 1));
    }
  }
  // Pages past the first 64 were not visited above, so they are checked here for data that would
  // be lost.
  for (std::size_t i = count; i < all.size(); ++i) dropped = dropped || all[i]->has_data();
  if (dropped) alert_fatal(MSG_ADDRESS_RANGE);
  o.file.seek(std::uint64_t(block) * kBlock);
  o.file.write(map, sizeof map);
  // `block` is now the first one after the code: with three code blocks the map takes blocks 4 and
  // 5.
  o.put16(dir + 443, block);
  o.put16(dir + 445, block + 1);

  const std::string& src = o.set.input;
  // 63 characters and the length byte fill bytes 256 to 319, just short of the date at 320.
  const std::size_t sn = std::min<std::size_t>(src.size(), 63);
  dir[256] = static_cast<std::uint8_t>(sn);
  std::memcpy(dir + 257, src.data(), sn);
  const std::string ct = buildtime_ctime(buildtime_now());  // "Wed Jun 30 21:49:08 1993\n"
  dir[320] = 7;
  if (ct.size() >= 24) {
    // Day, month and two-digit year are joined: the sample above gives "30Jun93", and the time
    // becomes the number 2149.
    std::memcpy(dir + 321, ct.data() + 8, 2);
    std::memcpy(dir + 323, ct.data() + 4, 3);
    std::memcpy(dir + 326, ct.data() + 22, 2);
    const unsigned hour = static_cast<unsigned>(std::atoi(ct.substr(11, 2).c_str()));
    const unsigned minute = static_cast<unsigned>(std::atoi(ct.substr(14, 2).c_str()));
    o.put16(dir + 328, hour * 100 + minute);
  }
  dir[350] = 11;
  std::memcpy(dir + 351, "ZELTRIX MCU", 11);
  dir[362] = static_cast<std::uint8_t>(kNotice.size());
  std::memcpy(dir + 363, kNotice.data(), kNotice.size());
  o.put16(dir + 451, 1);
  const std::size_t mn = std::min<std::size_t>(o.load.machine.size(), 8);
  dir[453] = static_cast<std::uint8_t>(mn);
  std::memcpy(dir + 454, o.load.machine.data(), mn);
  o.file.seek(0);
  o.file.write(dir, sizeof dir);
}

}  // namespace romform
