// Command-line options of the converter: the shared number reader, the table of options
// (which --help lists too) and their handlers, the file names, the derived -L flag and the
// check for options that conflict.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/alert.h"
#include "common/diagfile.h"
#include "common/options.h"
#include "common/startup.h"
#include "common/text.h"
#include "romform/map.h"
#include "romform/settings.h"

namespace romform {

Settings g_set;
objfile::ByteOrder g_order;

namespace {

// A file name that begins with "-" is an option in the wrong place, never a file to write.
bool g_dash_file = false;

// The value of -S, -C or -E names a file; one that begins with "-" is refused like a misplaced
// option (the run ends with the usage message once the options are read).
bool file_value_ok(const char* p) {
  if (*p != '-') return true;
  g_dash_file = true;
  return false;
}

}  // namespace

void settings_reset_for_tests() {
  g_set = Settings{};
  g_order = objfile::ByteOrder{};
  g_dash_file = false;
}

namespace {

bool is_hex(char c) { return text::hex_digit(c) >= 0; }

}  // namespace

bool read_number(const char*& p, std::uint32_t& value) {
  const char* s = p;
  unsigned base = 0;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  if (!is_hex(*s)) return false;
  const char* start = s;
  while (is_hex(*s)) ++s;
  const char* end = s;  // one past the run
  switch (*s) {
    case 'H': case 'h': base = 16; ++s; break;
    case 'O': case 'o': case 'Q': case 'q': base = 8; ++s; break;
    default:
      if (base == 0) {
        base = 10;
        if (end[-1] == 'D' || end[-1] == 'd') --end;
      }
  }
  std::uint32_t v = 0;
  for (const char* q = start; q < end; ++q) {
    const unsigned d = static_cast<unsigned>(text::hex_digit(*q));
    if (d >= base) return false;
    v = v * base + d;
  }
  p = s;
  value = v;
  return true;
}

namespace {

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// An optional address after an option letter: absent leaves the value, malformed reports.
void optional_address(const char* p, unsigned bad_msg) {
  if (*p == 0) return;
  std::uint32_t v = 0;
  if (read_number(p, v)) {
    g_set.load_addr = v;
    g_set.load_given = true;
  } else {
    alert_msg(bad_msg);
  }
}

void option_B(const char* arg, const char* p) {
  const std::size_t n = std::strlen(p);
  // A long all-digit text after -B is taken for something else and the option is dropped.
  if (n > 4 && is_hex(p[0]) && is_hex(p[n - 1])) return;
  (void)arg;
  g_set.binary = true;
  g_set.binary_mode = true;
  if (*p == 0) return;
  std::uint32_t v = 0;
  if (read_number(p, v)) {
    g_set.base_addr = v;
    g_set.base_given = true;
  } else {
    alert_msg(MSG_BAD_B_ADDRESS);
  }
}

// The -E file: diagnostics from here on are appended to it, and it is put in place at the
// end of the run like every other output.
OutFile g_diagnostics;

void option_E(const char* arg, const char* p) {
  if (*p == 0) {
    g_set.mz = g_set.binary_mode = true;
    return;
  }
  const char* q = p;
  std::uint32_t v = 0;
  if (read_number(q, v) && *q == 0) {
    g_set.mz = g_set.binary_mode = true;
    g_set.load_addr = v;
    g_set.load_given = true;
    return;
  }
  if (!file_value_ok(p)) return;
  if (g_diagnostics.is_open()) finish_diagnostics();  // a later -E file takes over
  if (diagnostics_to_file(g_diagnostics, p)) return;
  alert_msg(MSG_E_FILE, arg);
  g_set.mz = g_set.binary_mode = true;
}

void option_F(const char* p) {
  g_set.fill_given = true;
  if (*p == 0) {
    g_set.fill = 0xFF;
    return;
  }
  std::uint32_t v = 0;
  if (!read_number(p, v)) {
    alert_msg(MSG_BAD_FILL);
    return;
  }
  g_set.fill = v;
  if (*p == ',') {
    ++p;
    if (read_number(p, v)) {
      g_set.pad_end = v;
      g_set.pad_given = true;
    }
  }
}

void option_record(const char* p) {
  std::uint32_t n = 0;
  if (!read_number(p, n)) {
    alert_msg(MSG_BAD_RECORD_LENGTH);
    return;
  }
  g_set.rec_len = n == 0 ? 16 : n;
  if (*p != ',') return;
  ++p;
  std::uint32_t m = 0;
  if (!read_number(p, m) || m > 16 || (m & (m - 1)) != 0) {
    alert_msg(MSG_BAD_ALIGNMENT);
    return;
  }
  g_set.rec_align = m;
}

void option_U(const char* p) {
  g_set.binary_mode = true;
  const char c = upper(*p);
  if (c == 'B' && p[1] == 0) {
    g_set.crc_loader = true;
    return;
  }
  g_set.coff = true;
  if (*p == 0) return;
  if (c == 'T' && p[1] == 0) {
    g_set.coff_alt = true;
    g_set.coff_machine = 0x198;
    return;
  }
  std::uint32_t v = 0;
  if (read_number(p, v))
    g_set.coff_machine = static_cast<std::uint16_t>(v);
  else
    alert_msg(MSG_BAD_U_VALUE);
}

void unknown(const char* arg) {
  alert_msg(MSG_UNKNOWN_OPTION, arg);
  alert_msg(MSG_USAGE);
}

// The handlers of the table below. A value is the rest of an argument word, so it ends
// where the word does (a NUL follows it).
void opt_A(std::string_view v, std::string_view) {
  g_set.seg_exe = g_set.seg_table = g_set.binary_mode = true;
  optional_address(v.data(), MSG_BAD_A_ADDRESS);
}
void opt_B(std::string_view v, std::string_view w) { option_B(w.data(), v.data()); }
void opt_C(std::string_view v, std::string_view) {
  if (!file_value_ok(v.data())) return;
  g_set.checksum = true;
  g_set.checksum_file = v;
}
void opt_D(std::string_view, std::string_view) { g_set.cod = g_set.binary_mode = true; }
void opt_E(std::string_view v, std::string_view w) { option_E(w.data(), v.data()); }
void opt_F(std::string_view v, std::string_view) { option_F(v.data()); }
void opt_g(std::string_view, std::string_view) { g_set.seg_table = true; }
void opt_H(std::string_view, std::string_view) { g_set.headed = g_set.binary_mode = true; }
void opt_I(std::string_view, std::string_view) { g_set.linear = true; }
void opt_J(std::string_view, std::string_view) { alert_use_formats(1); }
void opt_L(std::string_view v, std::string_view) {
  g_set.long_reloc = g_set.reloc = true;
  if (!v.empty()) g_set.reloc_name = v;
}
void opt_M(std::string_view v, std::string_view) {
  g_set.motorola = true;
  if (!v.empty() && upper(v[0]) == 'A') g_set.sa_lines = true;
}
void opt_N(std::string_view v, std::string_view) {
  g_set.hdr32 = g_set.program = g_set.binary_mode = true;
  optional_address(v.data(), MSG_BAD_P_ADDRESS);
}
void opt_P(std::string_view v, std::string_view) {
  g_set.program = g_set.binary_mode = true;
  optional_address(v.data(), MSG_BAD_P_ADDRESS);
}
void opt_R(std::string_view v, std::string_view) {
  g_set.reloc = true;
  if (!v.empty()) g_set.reloc_name = v;
}
void opt_S(std::string_view v, std::string_view w) {
  if (g_set.program && !g_set.hdr32) {
    g_set.sym_table = true;
  } else if (v.empty()) {
    alert_msg(MSG_S_NO_NAME, w);
  } else if (file_value_ok(v.data())) {
    g_set.sym_file = v;
    g_set.sym_file_given = true;
  }
}
void opt_T(std::string_view v, std::string_view) {
  if (!v.empty() && upper(v[0]) == 'E')
    g_set.tek_ext = true;
  else
    g_set.tek = true;
}
void opt_U(std::string_view v, std::string_view) { option_U(v.data()); }
void opt_V(std::string_view, std::string_view) { g_set.reverse = true; }
void opt_x(std::string_view v, std::string_view) {
  g_set.xout = g_set.seg_table = g_set.binary_mode = true;
  g_set.x_arg = v;
}
// "-8" alone is the CP/M-86 file; with more after it, like every other digit, a record length.
void opt_8(std::string_view v, std::string_view w) {
  if (v.empty())
    g_set.cpm = g_set.binary_mode = true;
  else
    option_record(w.data() + 1);
}
void opt_digit(std::string_view, std::string_view w) { option_record(w.data() + 1); }
// Without a file name after '=', --map= and --map-regions= are unknown options.
void opt_map(std::string_view v, std::string_view w) {
  if (v.empty())
    unknown(w.data());
  else
    map_file_option(v);
}
void opt_map_regions(std::string_view v, std::string_view w) {
  if (v.empty())
    unknown(w.data());
  else
    map_regions_option(v);
}

constexpr WarnRule kWarn{.number = WarnRule::Number::strict,
                         .bad = WarnRule::Bad::report,
                         .bad_msg = MSG_W_NOT_NUMBER,
                         .low = -9,
                         .low_msg = MSG_LEVEL_TOO_LOW};

// Letters are taken in either case except g and x.
constexpr Letters kAny = Letters::any;
constexpr Option kOptions[] = {
    {"-A", "-A[addr]", "segmented executable; addr is the load address", opt_A, kAny},
    {"-B", "-B[addr]", "plain binary image; addr is the address of the file's first byte", opt_B, kAny},
    {"-C", "-C[file]", "read checksum specifications from file (standard input without one)", opt_C, kAny},
    {"-D", "-D", "COD debug file", opt_D, kAny},
    {"-E", "-E[addr]", "MZ executable; addr is the load address;\n-Efile appends the diagnostics to file instead",
     opt_E, kAny},
    {"-F", "-F[fill[,end]]", "fill value (0xFF alone) and the end a binary image is padded to", opt_F, kAny},
    {"-g", "-g", "build the segment table without choosing an output format", opt_g, Letters::exact},
    {"-H", "-H", "headed binary image", opt_H, kAny},
    {"-I", "-I", "Intel HEX with extended linear address records", opt_I, kAny},
    {"-J", "-J", "configurable diagnostic layouts", opt_J, kAny},
    {"-L", "-L[name]", "relocation offsets may exceed 16 bits; implies -R", opt_L, kAny},
    {"-M", "-M, -MA", "Motorola S-records; -MA also writes an SA line per symbol", opt_M, kAny},
    {"-N", "-N[addr]", "executable with a 32-byte header; implies -P", opt_N, kAny},
    {"-P", "-P[addr]", "program with a 28-byte header", opt_P, kAny},
    {"-R", "-R[name]", "collect relocations (relocation symbol, default __Lbss)", opt_R, kAny},
    {"-S", "-Sfile", "symbol file; after -P (without -N), -S alone asks for a symbol table", opt_S, kAny},
    {"-T", "-T, -TE", "Tektronix, extended Tektronix hexadecimal", opt_T, kAny},
    {"-U", "-U[num], -UT, -UB", "COFF executable (machine 0x150, num, or 0x198 with -UT);\n-UB the CRC-framed loader file",
     opt_U, kAny},
    {"-V", "-V", "header values in the reverse of the object's byte order", opt_V, kAny},
    warn_row<kWarn>(kAny, "warning level; '!' makes warnings count as failure"),
    {"-x", "-xarg", "x.out executable (the 386 variant when arg starts with 3)", opt_x, Letters::exact},
    {"-8", "-8", "CP/M-86 command file", opt_8},
    {"-0", "-n[,m]", "records of at most n data bytes (0: 16), sizes multiples of m", opt_digit},
    {"-1", {}, {}, opt_digit}, {"-2", {}, {}, opt_digit}, {"-3", {}, {}, opt_digit}, {"-4", {}, {}, opt_digit},
    {"-5", {}, {}, opt_digit}, {"-6", {}, {}, opt_digit}, {"-7", {}, {}, opt_digit}, {"-9", {}, {}, opt_digit},
    {"--map=", "--map=file", "draw the loaded image as an SVG memory map in file", opt_map},
    {"--map-regions=", "--map-regions=file", "memory regions (name start size, hexadecimal) to frame in\nthe --map= picture",
     opt_map_regions},
};

void option(const char* arg) {
  if (!option_apply(kOptions, arg)) unknown(arg);
}

// -P here includes -N; -U means the COFF forms, not -UB.
void check_consistency() {
  Settings& s = g_set;
  if (s.program && s.reloc) s.long_reloc = true;
  const bool apu = s.seg_exe || s.program || s.coff;
  if ((s.sym_file_given && (s.sa_lines || s.seg_exe || s.coff || (s.program && !s.hdr32))) ||
      (apu && (s.linear || s.mz || s.cpm)) || (s.seg_exe && s.program))
    alert_msg(MSG_CONFLICTING_OPTIONS);
}

}  // namespace

namespace {

constexpr CommonOptionRow kRow{LongOpt::yes, LongOpt::deferred, LongOpt::yes, LongOpt::no, true};

constexpr ProgramInfo kInfo{
    .name = "romform",
    .usage = "Usage: romform [options] [input [output]]\n"
             "       romform @argument-file\n"
             "Converts the linker's absolute object file input (default l.obj) to one output file\n"
             "(default l.hex; l.com once -B is given): Intel HEX unless an option chooses another format.\n"
             "Option values are decimal, or hexadecimal with 0x or an H suffix, octal with an O or Q suffix.\n",
    .common = &kRow,
    .table = kOptions,
};

}  // namespace

void start_up(int argc, char** argv) { startup(argc, argv, kInfo); }

void parse_command_line(int argc, char** argv) {
  std::optional<int> emax;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const char* arg = argv[i];
    if (arg[1] == '-') {
      if (!option_apply(kOptions, arg) && common_option(arg, kRow, &emax) == CommonResult::unknown) unknown(arg);
      continue;
    }
    option(arg);
  }
  alert_set_limit(emax ? *emax : 3);
  int names = 0;
  for (; i < argc; ++i) {
    // An option typed after the input ("romform fw.obj -I out.hex") is not a file name:
    // a file named after it would be written (or read) by mistake.
    if (argv[i][0] == '-') {
      g_dash_file = true;
      continue;
    }
    if (names == 0)
      g_set.input = argv[i];
    else if (names == 1)
      g_set.output = argv[i];
    else
      alert_msg(MSG_USAGE);
    ++names;
  }
  // Regions frame a picture; without --map= there is none, so the command line is
  // incomplete, not a conversion to run as if the regions had not been given.
  if (g_dash_file || map_regions_without_map()) alert_fatal(MSG_USAGE);
  if (names < 2 && g_set.binary) g_set.output = "l.com";
  alert_position(g_set.input.c_str(), nullptr, nullptr, nullptr);
  check_consistency();
}

void finish_diagnostics() {
  if (g_diagnostics.is_open() && !diagnostics_file_done(g_diagnostics))
    alert_fatal(MSG_WRITE_FAILED, g_diagnostics.target());
}

}  // namespace romform
