// The output pass: the walk over the image shared by every writer, the ROM image formats,
// the CRC loader file, the symbol outputs made during loading, the COD file and the
// executable layouts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "common/outfile.h"
#include "objfile/decode.h"

namespace romform {

// The main output file of the run.
extern OutFile g_out;

// One record of the walk: address, bytes and count.
using RecordFn = void (*)(std::uint32_t address, const std::uint8_t* data, std::uint32_t n);
// Walks the image in address order with the record length limit and alignment of the run;
// text formats skip absent bytes and cut records at them.
void walk_image(std::uint32_t limit, bool skip_absent, RecordFn emit);

// The fill byte that binary output writes into a gap at `address`.
std::uint8_t gap_fill_byte(std::uint32_t address);
// Places the image into the output with file offset = address - base; returns the address
// one past the last record.
std::uint64_t place_binary(std::int64_t base);

// CRC of the loader file: 16 bits, polynomial 0x8005, bits taken least significant first.
std::uint16_t crc16_update(std::uint16_t reg, std::uint8_t byte);

// Extended Tektronix checksum value of one character; -1 for characters outside the set.
int tek_char_value(char c);
// The two checksum digits' value of a record: length digits, type and body. Reports 416.
std::uint8_t tek_ext_checksum(std::string_view len_type, std::string_view body);

// The time of the run (SOURCE_DATE_EPOCH when set, for reproducible outputs).
std::time_t run_time();

// Hooks called during the loading pass.
void loader_opening();
// Writes one symbol record of the loader file and feeds it to the CRC.
void loader_symbol_record(const std::uint8_t* rec, std::size_t n);
void symbol_entry(const objfile::SymEntry& e);
void xsym_entry(const objfile::XsymEntry& e);

// The layouts.
void write_intel_hex();
void write_srecords();
void write_tek();
void write_tek_ext();
void write_binary();
void write_headed();
void write_loader();
void write_cod();
void write_mz();
void write_cpm();
void write_program();
void write_hdr32();
void write_coff();
void write_xout();
void write_segmented();

// Picks the writer of the run.
void write_output();

bool dos_relocation_table();

}  // namespace romform
