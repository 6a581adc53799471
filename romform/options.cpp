// Command-line options of the converter: the shared number reader, one handler per option
// letter, the file names, the derived -L flag and the check for options that conflict.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/alert.h"
#include "common/startup.h"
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

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool is_hex(char c) { return hex_value(c) >= 0; }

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
    const unsigned d = static_cast<unsigned>(hex_value(*q));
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

// Diagnostics go to the named file from here on, appended and line-buffered.
// The file is tried first: a failed freopen would close standard error, and the message
// that reports the failure would go nowhere.
bool redirect_diagnostics(const char* name) {
  static char buf[512];
  std::FILE* probe = std::fopen(name, "a");
  if (!probe) return false;
  std::fclose(probe);
  if (!std::freopen(name, "a", stderr)) return false;
  std::setvbuf(stderr, buf, _IOLBF, sizeof buf);
  return true;
}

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
  if (redirect_diagnostics(p)) return;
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

void option_W(const char* p) {
  if (std::strchr(p, '!')) alert_warnings_fail(1);
  if (!(std::isdigit(static_cast<unsigned char>(*p)) || *p == '-')) {
    alert_msg(MSG_W_NOT_NUMBER);
    return;
  }
  const long level = std::strtol(p, nullptr, 10);
  if (level < -9) {
    alert_msg(MSG_LEVEL_TOO_LOW, static_cast<std::int32_t>(level));
    return;
  }
  alert_set_level(static_cast<int>(level));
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

void option(const char* arg) {
  const char* p = arg + 2;
  const char letter = arg[1];
  switch (letter == 'g' || letter == 'x' ? letter : upper(letter)) {
    case 'A':
      g_set.seg_exe = g_set.seg_table = g_set.binary_mode = true;
      optional_address(p, MSG_BAD_A_ADDRESS);
      break;
    case 'B': option_B(arg, p); break;
    case 'C':
      if (!file_value_ok(p)) break;
      g_set.checksum = true;
      g_set.checksum_file = p;
      break;
    case 'D': g_set.cod = g_set.binary_mode = true; break;
    case 'E': option_E(arg, p); break;
    case 'F': option_F(p); break;
    case 'g': g_set.seg_table = true; break;
    case 'H': g_set.headed = g_set.binary_mode = true; break;
    case 'I': g_set.linear = true; break;
    case 'J': alert_use_formats(1); break;
    case 'L':
      g_set.long_reloc = g_set.reloc = true;
      if (*p) g_set.reloc_name = p;
      break;
    case 'M':
      g_set.motorola = true;
      if (upper(*p) == 'A') g_set.sa_lines = true;
      break;
    case 'N':
      g_set.hdr32 = g_set.program = g_set.binary_mode = true;
      optional_address(p, MSG_BAD_P_ADDRESS);
      break;
    case 'P':
      g_set.program = g_set.binary_mode = true;
      optional_address(p, MSG_BAD_P_ADDRESS);
      break;
    case 'R':
      g_set.reloc = true;
      if (*p) g_set.reloc_name = p;
      break;
    case 'S':
      if (g_set.program && !g_set.hdr32) {
        g_set.sym_table = true;
      } else if (*p == 0) {
        alert_msg(MSG_S_NO_NAME, arg);
      } else if (file_value_ok(p)) {
        g_set.sym_file = p;
        g_set.sym_file_given = true;
      }
      break;
    case 'T':
      if (upper(*p) == 'E')
        g_set.tek_ext = true;
      else
        g_set.tek = true;
      break;
    case 'U': option_U(p); break;
    case 'V': g_set.reverse = true; break;
    case 'W': option_W(p); break;
    case 'x':
      g_set.xout = g_set.seg_table = g_set.binary_mode = true;
      g_set.x_arg = p;
      break;
    case '8':
      if (*p == 0) {
        g_set.cpm = g_set.binary_mode = true;
        break;
      }
      option_record(arg + 1);
      break;
    default:
      if (std::isdigit(static_cast<unsigned char>(letter)))
        option_record(arg + 1);
      else
        unknown(arg);
  }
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
    .options = "  -A[addr]      segmented executable; addr is the load address\n"
               "  -B[addr]      plain binary image; addr is the address of the file's first byte\n"
               "  -C[file]      read checksum specifications from file (standard input without one)\n"
               "  -D            COD debug file\n"
               "  -E[addr]      MZ executable; addr is the load address\n"
               "  -Efile        append the diagnostics to file (when the text is not a number)\n"
               "  -F[fill[,end]]  fill value (0xFF alone) and the end a binary image is padded to\n"
               "  -g            build the segment table without choosing an output format\n"
               "  -H            headed binary image\n"
               "  -I            Intel HEX with extended linear address records\n"
               "  -J            configurable diagnostic layouts\n"
               "  -L[name]      relocation offsets may exceed 16 bits; implies -R\n"
               "  -M, -MA       Motorola S-records; -MA also writes an SA line per symbol\n"
               "  -N[addr]      executable with a 32-byte header; implies -P\n"
               "  -P[addr]      program with a 28-byte header\n"
               "  -R[name]      collect relocations (relocation symbol, default __Lbss)\n"
               "  -Sfile        symbol file; after -P (without -N), -S alone asks for a symbol table\n"
               "  -T, -TE       Tektronix, extended Tektronix hexadecimal\n"
               "  -U[num], -UT  COFF executable (machine 0x150, num, or 0x198 with -UT)\n"
               "  -UB           CRC-framed loader file\n"
               "  -V            header values in the reverse of the object's byte order\n"
               "  -Wlevel[!]    warning level; '!' makes warnings count as failure\n"
               "  -xarg         x.out executable (the 386 variant when arg starts with 3)\n"
               "  -8            CP/M-86 command file\n"
               "  -n[,m]        records of at most n data bytes (0: 16), sizes multiples of m\n",
    .common = &kRow,
};

}  // namespace

void start_up(int argc, char** argv) { startup(argc, argv, kInfo); }

void parse_command_line(int argc, char** argv) {
  std::optional<int> emax;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const char* arg = argv[i];
    if (arg[1] == '-') {
      if (!map_option(arg) && common_option(arg, kRow, &emax) == CommonResult::unknown) unknown(arg);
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
  if (g_dash_file) alert_fatal(MSG_USAGE);
  if (names < 2 && g_set.binary) g_set.output = "l.com";
  alert_position(g_set.input.c_str(), nullptr, nullptr, nullptr);
  check_consistency();
}

}  // namespace romform
