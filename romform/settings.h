// The converter's run-wide settings: every option of the command line, the names of the
// input and output files, and the reader of option numbers.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "objfile/record.h"

namespace romform {

inline constexpr std::uint32_t kUnset = 0xFFFFFFFFu;

struct Settings {
  // Output formats and flags, one per option letter.
  bool seg_exe = false;     // -A
  bool binary = false;      // -B
  bool cod = false;         // -D
  bool mz = false;          // -E (with or without an address)
  bool headed = false;      // -H
  bool linear = false;      // -I
  bool motorola = false;    // -M
  bool sa_lines = false;    // -MA
  bool hdr32 = false;       // -N
  bool program = false;     // -P (also set by -N)
  bool reloc = false;       // -R
  bool tek = false;         // -T
  bool tek_ext = false;     // -TE
  bool coff = false;        // -U, -UT, -Unum
  bool coff_alt = false;    // -UT
  bool crc_loader = false;  // -UB
  bool reverse = false;     // -V
  bool xout = false;        // -x
  bool cpm = false;         // -8
  bool seg_table = false;   // -g, -A, -x
  bool long_reloc = false;  // the -L flag
  bool sym_table = false;   // the -S flag: a symbol table inside a -P program
  bool checksum = false;    // -C

  std::uint32_t load_addr = 0;
  bool load_given = false;
  std::uint32_t base_addr = 0;
  bool base_given = false;
  std::uint32_t fill = 0;
  bool fill_given = false;
  std::uint32_t pad_end = 0;
  bool pad_given = false;
  std::uint32_t rec_len = 0;
  std::uint32_t rec_align = 0;
  std::uint16_t coff_machine = 0x150;

  std::string reloc_name = "__Lbss";
  std::string checksum_file;  // empty: standard input
  std::string sym_file;       // -S name
  bool sym_file_given = false;
  std::string x_arg;

  std::string input = "l.obj";
  std::string output = "l.hex";
  bool binary_mode = false;

  // The swap file's name (handed out by the host layer when the image first needs it).
  std::string swap_name;
};

extern Settings g_set;
// The byte orders of the object file (those of the last IDENT record read).
extern objfile::ByteOrder g_order;

void settings_reset_for_tests();

// Reads an option number: decimal, "0x"/"0X" or an "H" suffix for hexadecimal, an "O" or
// "Q" suffix for octal, a "D" suffix for decimal. Advances `p` past it; false if malformed.
bool read_number(const char*& p, std::uint32_t& value);

// Registers the program and answers --help and --version (which end the run).
void start_up(int argc, char** argv);
// Parses the whole argument vector (element 0 is the program), as the driver's step 2 to 5.
void parse_command_line(int argc, char** argv);
// Puts the -E file of diagnostics in place, when there is one (the run ends with 413 when
// its write failed). Called once as the run ends, whatever ends it.
void finish_diagnostics();

}  // namespace romform
