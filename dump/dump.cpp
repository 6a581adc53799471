// dump: reads object files record by record and prints each record as text. The record
// counter, the byte orders and the object code version carry over from file to file; any
// malformed record ends the run with its message, which names the file it is in.
#include "dump/dump.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/alert.h"
#include "common/msgno.h"
#include "common/options.h"
#include "common/osdep.h"
#include "common/outfile.h"
#include "common/program.h"
#include "common/startup.h"
#include "objfile/decode.h"

namespace dump {

using namespace objfile;

namespace {

// Turns object files into a text listing: run takes the options, opens each input and hands it to
// dump_input, which reads one record at a time into g, prints a header line and picks the printer
// by record type from kPrinters. A printer takes its fields from a Body cursor or decodes the
// body's bytes whole. IDENT records store the byte order and version in g, and later records are
// decoded and shown by them. Expressions are gathered into an ExprList first and then printed
// backwards from the root. A malformed record comes back as a Failure, which run makes fatal.
constexpr std::size_t kMaxExprItems = 256;

struct State {
  std::FILE* out = stdout;
  int verbose = 0;
  std::uint16_t record_no = 0;  // 16 bits, wraps; runs on across files
  ByteOrder order;
  std::uint8_t major = 0, minor = 0;
  Record rec;
};
State g;

void put(std::string_view s) { std::fwrite(s.data(), 1, s.size(), g.out); }
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void out(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(g.out, fmt, ap);
  va_end(ap);
}
// printf's %s wants a terminated string; names are views into the record.
void outs(const char* before, std::string_view s, const char* after = "") {
  // The precision argument of %.*s has to be an int, hence the cast; output also stops early at a
  // NUL inside the view.
  std::fprintf(g.out, "%s%.*s%s", before, int(s.size()), s.data(), after);
}
std::string_view or_abs(std::string_view psect) { return psect.empty() ? "(abs)" : psect; }
// An absolute symbol shows "(abs)" only when bits 1 and 2 of its flags are clear.
std::string_view sym_psect(std::string_view psect, std::uint16_t flags) {
  if (!psect.empty()) return psect;
  return (flags & 0x06) == 0 ? "(abs)" : "";
}
long s32(std::uint32_t v) { return long(std::int32_t(v)); }

// ---- Expressions -------------------------------------------------------------------

struct ExprList {
  std::array<ExprItem, kMaxExprItems> items;
  int n = 0;
  // A longer expression keeps its last items: the root and the operands nearest to it.
  void add(const ExprItem& it) {
    if (n == int(kMaxExprItems)) {
      // Shifting down by one drops the oldest item and keeps the newest at items[n - 1], where
      // printing starts. memmove copies raw bytes, so ExprItem has to stay trivially copyable.
      std::memmove(&items[0], &items[1], sizeof(ExprItem) * (kMaxExprItems - 1));
      --n;
    }
    items[n++] = it;
  }
};

// These two tests tell print_tree how many operands to look for; a code in neither, other than
// EX_BIT, counts as a leaf.
bool is_binary(unsigned c) { return (c >= 4 && c <= 12) || c == 17 || c == 18 || c == 22; }
bool is_unary(unsigned c) { return c == 1 || c == 2 || c == 13 || c == 14 || c == 21 || c == 23; }
// Operands with codes 1 to 15, except EX_VAL, get parentheses; the operators at 17, 18 and 21 to
// 23 print bare.
bool wrapped(unsigned c) { return c >= 1 && c <= 15 && c != EX_VAL; }

// Prints the subtree whose root is items[i] and returns how many items it covered, the root
// included, so that the caller can find its next operand. i must not be negative; print_operand
// checks that. Each call goes to a lower index, which bounds the recursion by the list's size.
int print_tree(const ExprList& l, int i);

// One operand of an operator: "idx < 0" when the list has run out.
int print_operand(const ExprList& l, int i, bool wrap) {
  if (i < 0) {
    put("idx < 0\n");
    // Counting 0 items leaves the caller's index where it was, so a further missing operand is
    // reported in the same way.
    return 0;
  }
  wrap = wrap && wrapped(l.items[i].code);
  if (wrap) put("(");
  int n = print_tree(l, i);
  if (wrap) put(")");
  return n;
}

int print_tree(const ExprList& l, int i) {
  const ExprItem& it = l.items[i];
  const unsigned c = it.code;
  if (is_binary(c)) {
    // The items are in postfix order, so the operand just below the operator was stored last and
    // prints first. For x, 2, + at indexes 0, 1, 2 the near operand at 1 covers one item, the far
    // one is at 2 - 1 - 1 = 0, and the result is "0x2 + x".
    int near = print_operand(l, i - 1, true);
    outs(" ", expr_code_info(c).text, " ");
    int far = print_operand(l, i - 1 - near, true);
    return 1 + near + far;
  }
  if (is_unary(c)) {
    outs("", expr_code_info(c).text, " ");
    return 1 + print_operand(l, i - 1, true);
  }
  switch (c) {
    case EX_BIT: {
      put("bitf(");
      int covered = 0;
      for (int k = 0; k < 3; ++k) {
        if (k) put(",");
        // The sum of what the earlier operands covered leads to the next one; commas separate the
        // three, so none needs parentheses.
        covered += print_operand(l, i - 1 - covered, false);
      }
      put(")");
      return 1 + covered;
    }
    case EX_VAL: out("0x%lX", static_cast<unsigned long>(it.value)); break;
    case EX_PSECT: case EX_SYM: outs("", it.name); break;
    case EX_RELPSECT: case EX_RELSYM: outs("REL ", it.name); break;
    case EX_SEGPSECT: case EX_SEGSYM: outs("SEG ", it.name); break;
    case EX_DEFINED: outs("Defined(\"", it.name, "\")"); break;
    default: put("????"); break;
  }
  return 1;
}

}  // namespace

// Keys are printed while decoding, so they come before the tree wherever they stood in the
// expression. They stay out of the list because print_tree would count them as operands. An
// expression with nothing else still gets its indented line.
void print_expression(Body& b) {
  ExprList l;
  decode_expr(b, [&](const ExprItem& it) {
    if (it.code == EX_KEY)
      outs("\t\t\tKey: ", it.name, "\n");
    else
      l.add(it);
  });
  put("\t\t");
  if (l.n) print_tree(l, l.n - 1);
  put("\n");
}

namespace {

// ---- Printers, one per record type ---------------------------------------------------

bool print_text(Body& b, Failure& f) {
  TextHeader t = decode_text(b.bytes(), g.order);
  if (!t.ok) {
    f = {MSG_DUMP_TEXT_TOO_SHORT, TEXT, unsigned(b.size())};
    return false;
  }
  outs("\t\t", t.psect);
  out("\t%ld\t%d\n", s32(t.address), int(t.data.size()));
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t at = 0; at < t.data.size(); at += 16) {
    const std::size_t n = std::min<std::size_t>(16, t.data.size() - at);
    // A row fills at most 48 characters of hex or padding, a tab, 16 characters of text and a
    // newline, 66 in all. It gets no terminator and is written by length.
    char line[16 * 3 + 16 * 3 + 1 + 16 + 1];
    std::size_t k = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint8_t v = t.data[at + j];
      line[k++] = ' ';
      line[k++] = kHex[v >> 4];
      line[k++] = kHex[v & 15];
    }
    if (g.verbose) {
      // Pads a short last row so that its text column lines up; with n = 5 this adds 11 * 3 = 33
      // blanks.
      for (std::size_t j = n; j < 16; ++j) line[k++] = ' ', line[k++] = ' ', line[k++] = ' ';
      line[k++] = '\t';
      for (std::size_t j = 0; j < n; ++j) {
        const std::uint8_t v = t.data[at + j];
        line[k++] = v >= 0x20 && v <= 0x7E ? char(v) : '.';
      }
    }
    line[k++] = '\n';
    out("\t%6X:", unsigned(at));
    put(std::string_view(line, k));
  }
  return true;
}

bool print_psect(Body& b, Failure&) {
  const std::uint16_t flags = b.u16();
  outs("\t\t", or_abs(b.cstr()));
  for (unsigned bit = 4; bit < 16; ++bit) {
    if (!(flags & (1u << bit))) continue;
    // Bits 4 to 10 take their names from kPsectFlags. A higher bit is shown shifted down by 4, so
    // bit 11 appears as 0x80; bits 0 to 3 are not shown.
    if (bit <= 10)
      outs("\t", kPsectFlags[bit - 4].name);
    else
      out("\tUNKNOWN(0x%X)", 1u << (bit - 4));
  }
  put("\n");
  return true;
}

bool print_reloc(Body& b, Failure&) {
  while (b.more()) {
    RelocEntry e = read_reloc_head(b);
    const std::string_view kind = kRelocKinds[e.kind()];
    // An entry with an expression has it right after the head. print_expression must consume it
    // here, or the next head would be read from the middle of the expression.
    if (e.has_expression()) {
      out("\t\t%d", int(e.offset));
      outs("\t", kind);
      out("\t\t%d\n", int(e.width()));
      print_expression(b);
    } else {
      out("\t\t%d", int(e.offset));
      outs("\t", kind);
      outs("\t", e.target);
      out("\t%d\n", int(e.width()));
    }
  }
  return true;
}

// SYM spells an unnamed type UNKNOWN, XSYM UNKWN.
void print_sym_type(unsigned type, bool short_word) {
  if (type < kSymTypes.size())
    outs("\t", kSymTypes[type], "\n");
  else if (short_word)
    out("\tUNKWN(%d)\n", int(type));
  else
    out("\tUNKNOWN(%d)\n", int(type));
}

bool print_sym(Body& b, Failure&) {
  while (b.more()) {
    SymEntry e = read_sym(b);
    outs("\t\t", e.name);
    outs("\t", sym_psect(e.psect, e.flags));
    out("\t%ld", s32(e.value));
    // The whole flags word is compared, not one bit: with any other bit set as well, the symbol
    // gets the usual GLOBAL and type columns.
    if (e.flags == kSymLocalUndefined) {
      put("\tLOCAL UNDEFINED\n");
      continue;
    }
    if (e.flags & kSymGlobal) put("\tGLOBAL");
    print_sym_type(e.flags & kSymTypeMask, false);
  }
  return true;
}

bool print_start(Body& b, Failure&) {
  // The address comes before the name in the body but is shown after it, so it is read first and
  // held.
  const std::uint32_t address = b.u32();
  outs("\t\t", or_abs(b.cstr()));
  out("\t%lu\n", static_cast<unsigned long>(address));
  return true;
}

bool print_end(Body&, Failure&) {
  put("\n");
  return true;
}

bool print_ident(Body& b, Failure&) {
  Ident id = decode_ident(b.bytes());
  if (id.has_version) {
    out("\t\tObject code version\t= %d.%d\n", int(id.major), int(id.minor));
    g.major = id.major;
    g.minor = id.minor;
  } else {
    // With the version back at 0.0, print_xpsect leaves out sel, type, space, delta and with until
    // another IDENT brings a version.
    g.major = g.minor = 0;
  }
  outs("\t\tMachine\t\t\t= ", id.machine, "\n");
  out("\t\t32 bit order\t\t= %d %d %d %d\n", int(id.order.o32[0]), int(id.order.o32[1]), int(id.order.o32[2]),
      int(id.order.o32[3]));
  out("\t\t16 bit order\t\t= %d %d\n", int(id.order.o16[0]), int(id.order.o16[1]));
  // Cursors and decoders for the records that follow use this order, so an IDENT has no effect on
  // records already listed.
  g.order = id.order;
  return true;
}

bool print_xpsect(Body& b, Failure&) {
  XpsectInfo x = decode_xpsect(b.bytes(), g.order);
  // The version decides which columns can appear: sel needs a nonzero major; type needs 3.0 or
  // later, or a nonzero minor with major 1 or 2; space starts at 3.3, delta at 3.4 and with at
  // 3.5. Space and delta are printed even when they are 0.
  const unsigned ma = g.major, mi = g.minor;
  outs("\t\t", or_abs(x.name));
  if (x.size) out("\tsize=%lu", static_cast<unsigned long>(x.size));
  if (x.reloc) out("\treloc=%u", unsigned(x.reloc));
  if (ma != 0 && x.sel) out("\tsel=0x%X", unsigned(x.sel));
  if ((ma > 2 || (ma && mi)) && x.type) out(" type = %2.2X", unsigned(x.type));
  if (ma > 3 || (ma == 3 && mi > 2)) out(" space = %2.2X", unsigned(x.space));
  if (ma > 3 || (ma == 3 && mi > 3)) out(" delta = %2.2X", unsigned(x.delta));
  if (x.has_class && !x.cls.empty()) outs(" class=", x.cls);
  if ((ma > 3 || (ma == 3 && mi > 4)) && x.has_with && !x.with.empty()) outs(" with=", x.with);
  put("\n");
  return true;
}

bool print_segment(Body& b, Failure&) {
  while (b.more()) {
    SegmentEntry e = read_segment(b);
    outs("\t\t", e.name, "\t");
    out("%lX\t%lX\t%X\t%lX\n", static_cast<unsigned long>(e.base), static_cast<unsigned long>(e.size),
        unsigned(e.selector), static_cast<unsigned long>(e.extra));
  }
  return true;
}

bool print_xsym(Body& b, Failure&) {
  while (b.more()) {
    XsymEntry e = read_xsym(b);
    outs("\t\t", e.name);
    outs("\t", sym_psect(e.psect, e.flags));
    // Here the value is shown in hex after its segment, where print_sym shows it as a signed
    // decimal.
    out("\t%X:%lX", unsigned(e.segment), static_cast<unsigned long>(e.value));
    if (e.flags & kSymGlobal) put("\tGLOBAL");
    print_sym_type(e.flags & kSymTypeMask, true);
  }
  return true;
}

bool print_signat(Body& b, Failure&) {
  while (b.more()) {
    SignatEntry e = read_signat(b);
    outs("\t\t", e.name);
    out("\t%u\n", unsigned(e.signature));
  }
  return true;
}

bool print_fninfo(Body& b, Failure&) {
  while (b.more()) {
    put("\t\t");
    FninfoEntry e = read_fninfo(b);
    switch (e.kind) {
      case FNCALL: case FNARG: case FNBREAK:
        outs("", kFninfoKinds[e.kind]);
        outs("\t", e.first, " -> ");
        outs("", e.second, "\n");
        break;
      case FNINDIR:
        outs("FNINDIR\t", e.first, " -> ");
        out("%d\n", int(e.value16));
        break;
      case FNADDR: case FNROOT:
        outs("", kFninfoKinds[e.kind]);
        outs("\t", e.first, "\n");
        break;
      case FNSIZE:
        outs("FNSIZE\t", e.first, " ");
        out("%ld:%ld\n", s32(e.size1), s32(e.size2));
        break;
      default:
        put("FNUNKOWN\n");
        // Returning true lets dump_input go on with the next record, so only the rest of this one
        // is lost.
        return true;  // the rest of the record cannot be decoded
    }
  }
  return true;
}

bool print_fnconf(Body& b, Failure&) {
  // Each cstr call moves the cursor on to the next string, so the calls need separate statements;
  // as arguments of one call they could run in any order.
  outs("\t\tPSECT ", b.cstr(), "; ");
  outs("local prefix ", b.cstr(), "; ");
  outs("arg prefix ", b.cstr(), "\n");
  return true;
}

bool print_psectlim(Body& b, Failure&) {
  PsectlimInfo p = decode_psectlim(b.bytes(), g.order);
  outs("\t\t", or_abs(p.name));
  if (p.limit) out("\tlimit=%lu", static_cast<unsigned long>(p.limit));
  put("\n");
  return true;
}

bool print_listreloc(Body& b, Failure&) {
  outs("\t\t'", b.cstr(), "' -> ");
  outs("'", b.cstr(), "'\n");
  return true;
}

bool print_lr_text(Body& b, Failure&) {
  // The newline that goes is the body's last byte; the text shown stops at a NUL, if any.
  std::string_view s = b.text_rest();
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  // Without a NUL, find gives npos and substr keeps the whole view. The newline test has come
  // first, so text ending in a newline and then a NUL keeps its newline.
  s = s.substr(0, s.find('\0'));
  outs("\t\t'", s, "'\n");
  return true;
}

bool print_lr_reloc(Body& b, Failure&) {
  while (b.more()) {
    // An entry is 5 bytes passed over, the code, 1 byte passed over, the expression and 1 closing
    // byte; the skips keep the cursor on entry boundaries.
    b.skip(5);
    const unsigned code = b.u8();
    b.skip(1);
    out("\t\tRELOC %2.2X ", code);
    print_expression(b);
    b.skip(1);
  }
  return true;
}

bool print_cond_expr(Body& b, Failure&) {
  print_expression(b);
  return true;
}

bool print_dabs(Body& b, Failure&) {
  while (b.more()) {
    DabsEntry e = read_dabs(b);
    out("\t\tDABS\t%u,0x%lX,%lu\n", unsigned(e.space), static_cast<unsigned long>(e.address),
        static_cast<unsigned long>(e.size));
  }
  return true;
}

bool print_nothing(Body&, Failure&) { return true; }

bool print_fnalign(Body& b, Failure&) {
  out("\t\tList: %d\n", int(b.u16()));
  while (b.more()) outs("\t\t\t", b.cstr(), "\n");
  return true;
}

// A print function that returns false must have filled the Failure, because run raises it as it
// stands. Of those in the table only print_text does so.
struct Printer {
  std::string_view name;
  bool (*print)(Body&, Failure&);
};
// Indexed by record type. RECRANGE has no printer: type 23 is rejected before dispatch.
const std::array<Printer, 24> kPrinters{{
    {"", nullptr},
    {kRecordNames[1], print_text},       {kRecordNames[2], print_psect},
    {kRecordNames[3], print_reloc},      {kRecordNames[4], print_sym},
    {kRecordNames[5], print_start},      {kRecordNames[6], print_end},
    {kRecordNames[7], print_ident},      {kRecordNames[8], print_xpsect},
    {kRecordNames[9], print_segment},    {kRecordNames[10], print_xsym},
    {kRecordNames[11], print_signat},    {kRecordNames[12], print_fninfo},
    {kRecordNames[13], print_fnconf},    {kRecordNames[14], print_start},
    {kRecordNames[15], print_psectlim},  {kRecordNames[16], print_listreloc},
    {kRecordNames[17], print_lr_text},   {kRecordNames[18], print_lr_reloc},
    {kRecordNames[19], print_cond_expr}, {kRecordNames[20], print_dabs},
    {kRecordNames[21], print_nothing},   {kRecordNames[22], print_fnalign},
    {kRecordNames[23], nullptr},
}};
// These limits go to read_record. A type that passes must have a printer, since the entries for 0
// and 23 in kPrinters are null.
constexpr Limits kLimits{FNALIGN, kMaxBody};
constexpr ReadMessages kReadMessages{MSG_BAD_TYPE, MSG_BODY_TOO_LONG, MSG_TRUNCATED_BODY};

// Every one of them ends the run, whatever the catalogue says.
[[noreturn]] void raise(const Failure& f) {
  switch (f.msg) {
    case MSG_BAD_TYPE: alert_fatal(MSG_BAD_TYPE, f.type);
    case MSG_BODY_TOO_LONG: alert_fatal(MSG_BODY_TOO_LONG, kPrinters[f.type].name, f.length);
    case MSG_TRUNCATED_BODY: alert_fatal(MSG_TRUNCATED_BODY, f.type, f.length);
    default: alert_fatal(MSG_DUMP_TEXT_TOO_SHORT, f.length);
  }
}

// The -O file: written beside its target and put in place only when the whole listing was.
OutFile g_listing;

void open_listing(const char* name) {
  if (!g_listing.open(name, false)) {
    errno = g_listing.error();
    alert_fatal(MSG_CANT_CREATE, "output", name);
  }
  g.out = g_listing.stream();
}

constexpr const char* kUsage = "usage: dump [-V]... [-Ofile] [file...] (--help lists the options)";

// A -O name that begins with '-' is a mistyped option, not a file to make.
void listing_option(std::string_view value, std::string_view) {
  if (value.empty()) return;  // -O alone is ignored
  if (value[0] == '-') {
    alert_printf(kUsage);
    program_exit(1);
  }
  // A later -O replaces an earlier one, which stays as it was.
  open_listing(std::string(value).c_str());
}

// The letter is the second character, in either case; the rest of the word after -V is ignored.
constexpr Option kOptions[] = {
    {"-V", "-V", "more detail: TEXT data also as characters (may be repeated)",
     [](std::string_view, std::string_view) { ++g.verbose; }, Letters::any},
    {"-O", "-Ofile", "write the listing to file instead of standard output", listing_option, Letters::any},
};

constexpr CommonOptionRow kCommonRow{LongOpt::no, LongOpt::no, LongOpt::no, LongOpt::no, true};

constexpr ProgramInfo kInfo{
    .name = "dump",
    .usage = "Usage: dump [-V]... [-Ofile] [file...]\n"
             "Prints every record of the object files as indented text, one block per record.\n"
             "Without file names it reads l.obj; an empty name reads standard input. Options and\n"
             "file names may be mixed; option letters are matched in either case, unknown ones are\n"
             "ignored, and any other word after -- counts as -V.\n",
    .common = &kCommonRow,
    .table = kOptions};

}  // namespace

bool dump_input(Input& in, Failure& f) {
  for (;;) {
    const Read r = read_record(in, g.rec, kLimits);
    if (r == Read::end_of_input) return true;
    // Counting comes before the failure test, so a malformed record uses up a number although its
    // header line is not printed.
    ++g.record_no;
    if (read_failed(r, g.rec, kReadMessages, f)) return false;
    const unsigned type = g.rec.type, length = g.rec.length;
    out("\t%d", int(g.record_no));
    outs("\t", kPrinters[type].name);
    out("\t%u\n", length);
    Body b = g.rec.cursor(g.order);
    if (!kPrinters[type].print(b, f)) return false;
    // Anything after an END record in the same input is left unread; an input that stops without
    // one is accepted too.
    if (type == END) return true;
  }
}

void set_output(std::FILE* o) { g.out = o; }
void flush_output() { std::fflush(g.out); }
void set_verbose(int level) { g.verbose = level; }
void reset_for_tests() { g = State{}; }

int run(int argc, char** argv) {
  startup(argc, argv, kInfo);
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // An empty argument is kept as a name, so the l.obj default does not apply. A lone "-" is no
    // name and goes to the option code.
    if (a.empty() || a[0] != '-') {
      files.push_back(argv[i]);
      continue;
    }
    switch (common_option(a, kCommonRow)) {
      case CommonResult::handled: continue;  // --ver has ended the run
      case CommonResult::unknown: ++g.verbose; continue;
      case CommonResult::not_long: break;
    }
    (void)option_apply(kOptions, a);  // other letters are ignored
  }
  if (files.empty()) files.push_back("l.obj");
  // Options and names may be mixed, so the listing can be checked against the inputs only after
  // the last argument.
  const bool to_file = g_listing.is_open();
  // A listing written over one of its inputs would destroy what it lists.
  if (to_file)
    for (const char* name : files)
      if (name[0] && same_file(g_listing.target(), name)) alert_fatal(MSG_OUTPUT_IS_INPUT, "output", g_listing.target());
  for (const char* name : files) {
    // Clears the previous file's name, so that a failure to open this one is not reported against
    // it.
    alert_position(nullptr, nullptr, nullptr, nullptr);
    // An empty name reads the standard input that is already open.
    std::FILE* f = stdin;
    if (name[0]) {
      f = open_input(name, true);
      if (!f) alert_fatal(MSG_CANT_OPEN, "input", name);
    } else {
      host_binary_mode(stdin);
    }
    // Messages about what the file holds name it.
    if (name[0]) alert_position(name, nullptr, nullptr, nullptr);
    Input in(f);
    Failure fail;
    const bool ok = dump_input(in, fail);
    if (!ok) raise(fail);
    // A true result says only that no record was malformed, so a read error has to be asked for
    // separately.
    if (in.error()) alert_fatal(MSG_READ_FAILED, name[0] ? name : "standard input");
    if (f != stdin) std::fclose(f);
  }
  alert_position(nullptr, nullptr, nullptr, nullptr);
  // A listing that could not be written completely is not a success.
  if (to_file) {
    if (!g_listing.commit()) {
      errno = g_listing.error();
      alert_fatal(MSG_WRITE_FAILED, g_listing.target());
    }
    // program_exit flushes g.out on the way out, so it must not be left on the listing's stream
    // after the commit.
    g.out = stdout;
  } else if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    alert_fatal(MSG_WRITE_FAILED, "standard output");
  }
  return 0;
}

}  // namespace dump
