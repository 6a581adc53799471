// The output pass: the walk over the image shared by every writer, the ROM image formats,
// the CRC loader file, the symbol outputs made during loading, the COD file and the
// executable layouts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>
#include <type_traits>

#include "common/outfile.h"
#include "objfile/decode.h"
#include "romform/load.h"
#include "romform/settings.h"

namespace romform {

// What a writer is given: the run's settings, what the loading pass found (the layouts round
// segment sizes and adjust special symbols), the temporaries, the object's byte orders and
// the file it writes to. The CRC of the loader file runs from the loading pass to the end.
struct Output {
  const Settings& set;
  Loaded& load;
  RunFiles& files;
  objfile::ByteOrder& order;  // set by the loading pass at each IDENT record
  OutFile& file;
  std::uint16_t loader_crc = 0;

  // Header values: the object's byte order, mirrored under -V. The order is that of the
  // last IDENT record read, so it is taken at each call.
  objfile::ByteOrder value_order() const;
  void put16(std::uint8_t* d, std::uint32_t v) const;
  void put32(std::uint8_t* d, std::uint32_t v) const;
};

// One record of the walk: address, bytes and count.
using RecordFn = void (*)(void* context, std::uint32_t address, const std::uint8_t* data, std::uint32_t n);
// Walks the image in address order with the record length limit and alignment of the run;
// text formats skip absent bytes and cut records at them.
void walk_image(const Settings& s, std::uint32_t limit, bool skip_absent, RecordFn emit, void* context);
template <class F>
void walk_image(const Settings& s, std::uint32_t limit, bool skip_absent, F&& emit) {
  walk_image(
      s, limit, skip_absent,
      [](void* c, std::uint32_t a, const std::uint8_t* d, std::uint32_t n) { (*static_cast<std::remove_reference_t<F>*>(c))(a, d, n); },
      &emit);
}

// The fill byte that binary output writes into a gap at `address`.
std::uint8_t gap_fill_byte(std::uint32_t fill, const objfile::ByteOrder& order, std::uint32_t address);
// Places the image into the output with file offset = address - base; returns the address
// one past the last record.
std::uint64_t place_binary(Output& o, std::int64_t base);

// CRC of the loader file: 16 bits, polynomial 0x8005, bits taken least significant first.
std::uint16_t crc16_update(std::uint16_t reg, std::uint8_t byte);

// Extended Tektronix checksum value of one character; -1 for characters outside the set.
int tek_char_value(char c);
// The two checksum digits' value of a record: length digits, type and body. Reports 416.
std::uint8_t tek_ext_checksum(std::string_view len_type, std::string_view body);

// Hooks called during the loading pass.
void loader_opening(Output& o);
// Writes one symbol record of the loader file and feeds it to the CRC.
void loader_symbol_record(Output& o, const std::uint8_t* rec, std::size_t n);
void symbol_entry(Output& o, const objfile::SymEntry& e);
void xsym_entry(Output& o, const objfile::XsymEntry& e);

// The layouts.
void write_intel_hex(Output& o);
void write_srecords(Output& o);
void write_tek(Output& o);
void write_tek_ext(Output& o);
void write_binary(Output& o);
void write_headed(Output& o);
void write_loader(Output& o);
void write_cod(Output& o);
void write_mz(Output& o);
void write_cpm(Output& o);
void write_program(Output& o);
void write_hdr32(Output& o);
void write_coff(Output& o);
void write_xout(Output& o);
void write_segmented(Output& o);

// Picks the writer of the run.
void write_output(Output& o);

bool dos_relocation_table(const Output& o);

}  // namespace romform
