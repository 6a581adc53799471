// The loading pass: one walk over the absolute object file that fills the memory image and
// collects the start address, the special symbols, segments, relocations and symbol
// records; then the checksums and the other preparations of the output pass.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/outfile.h"
#include "objfile/reader.h"

namespace romform {

enum Special : unsigned {
  S_HTEXT, S_HDATA, S_HBSS, S_LDATA, S_HSTACK, S_BSTACK, S_BDATA, S_H_TEXT, S_BBSS, S_LTEXT,
  S_LBSS, S_BTEXT, S_LARGE_CODE, S_LARGE_DATA, S_IS386, S_ATXSEGADR, S_L_TEXT, S_B_TEXT, kSpecials
};
inline constexpr std::array<std::string_view, kSpecials> kSpecialNames{
    "__Htext", "__Hdata", "__Hbss", "__Ldata", "__Hstack", "__Bstack", "__Bdata", "__H_TEXT",
    "__Bbss", "__Ltext", "__Lbss", "__Btext", "large_code", "large_data", "is386", "atxsegadr_",
    "__L_TEXT", "__B_TEXT"};

inline constexpr std::size_t kMaxSegments = 128;
inline constexpr std::size_t kMaxChecksums = 256;

struct Segment {
  std::uint32_t size = 0, base = 0, fourth = 0;
  std::uint16_t selector = 0, cls = 0, flags = 0;
  std::vector<std::uint32_t> relocs;  // offsets within the segment
};

struct ChecksumSpec {
  std::uint32_t start, end, dest, dest_end, initial;
};

struct Loaded {
  std::array<std::uint32_t, kSpecials> special{};
  std::uint32_t reloc_value = 0;
  bool reloc_found = false;
  std::vector<Segment> segments;
  std::uint16_t reloc_count = 0;
  std::uint32_t text_addr = 0;
  std::string machine;
  std::uint64_t lowest = 0;  // lowest image address, set by prepare_output
  std::vector<ChecksumSpec> checksums;
  // Symbol records collected for the executable layouts.
  std::uint32_t sym_records = 0;
  std::uint32_t string_offset = 4;  // COFF string table (32 bits: a large table must not wrap)
  std::uint32_t xsym_bytes = 0;     // x.out and segmented symbol table size
  std::uint32_t xsym_names = 0;     // bytes of the names alone (segmented layout)
  std::uint32_t start = 0xFFFFFFFFu;  // START (unset: all bits), then the lowest address
  std::uint32_t start_segment = 0;    // SEGSTART
};
extern Loaded g_load;

// Open temporaries and the symbol file while the run goes on. The temporaries' names are
// handed out by the host layer, which removes them at exit.
struct RunFiles {
  OutFile* sym_text = nullptr;  // the plain symbol file, while it is written
  std::FILE* sym1 = nullptr;
  std::FILE* sym2 = nullptr;
  std::FILE* reloc = nullptr;
  std::string sym1_name, sym2_name, reloc_name;
};
extern RunFiles g_files;

void loaded_reset_for_tests();

// Reads the checksum specifications from a text stream (name: for the read-error message).
void read_checksum_specs(std::FILE* in, const std::string& name);
// Parses specifications from text (the same rules), appending to the table.
void parse_checksum_specs(std::string_view text);

struct Output;  // romform/writers.h
void load_pass(objfile::Input& in, Output& o);
void compute_checksums(Output& o);
void prepare_output(Output& o);

// Reads the relocation temporary back as integers (message 141 or 414 on failure).
std::vector<std::int32_t> read_reloc_temp(RunFiles& files);
// Reads a whole symbol temporary back (message 141 or 414 on failure).
std::vector<std::uint8_t> read_temp(std::FILE*& f, const std::string& name);

}  // namespace romform
