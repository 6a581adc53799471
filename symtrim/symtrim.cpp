// symtrim: each file is read record by record into a temporary file beside it, with matching
// global symbols made local, and the temporary file then takes the file's place in one
// rename. The file is never touched before its replacement is complete, so no failure loses it.
#include "symtrim/symtrim.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/alert.h"
#include "common/msgno.h"
#include "common/options.h"
#include "common/osdep.h"
#include "common/outfile.h"
#include "common/startup.h"
#include "objfile/decode.h"

namespace symtrim {

using namespace objfile;

namespace {

// Types 1 to 18 pass the type test; their names in messages are objfile's. Type 18 has no
// handler of its own: it is copied unchanged like every record that is not SYM or IDENT.
constexpr Limits kLimits{18, kMaxBody};
constexpr ReadMessages kReadMessages{MSG_BAD_TYPE, MSG_BODY_TOO_LONG, MSG_TRUNCATED_BODY};

struct State {
  ByteOrder order;  // carried over from file to file
  Record rec;
  Names* names = nullptr;  // the list that parse_args fills
  char** words = nullptr;  // the argument words, kept for the run: the names are views into them
};
State g;

// The text after the first '-', split at each ','; empty pieces add nothing.
void names_option(std::string_view rest, std::string_view) {
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    if (!piece.empty()) g.names->add(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

// Every word that begins with '-' and is no common option is a list of names.
constexpr Option kOptions[] = {
    {"-", "-name[,name...]", "add the names to the list (may be repeated); a global symbol\n"
                             "of one of these names, or of one after a leading '_', becomes local",
     names_option},
};

constexpr CommonOptionRow kCommonRow{LongOpt::yes, LongOpt::yes, LongOpt::no, LongOpt::yes, true};

constexpr ProgramInfo kInfo{
    .name = "symtrim",
    .usage = "Usage: symtrim [-name[,name...]]... [file...]\n"
             "Rewrites object files in place so that the named global symbols become local; all\n"
             "other records are copied unchanged. Names are compared exactly, at most 99 in all.\n"
             "Without file names l.obj is processed. The first argument that does not begin with -\n"
             "ends the names. Started without arguments, symtrim reads its arguments from\n"
             "standard input.\n",
    .common = &kCommonRow,
    .table = kOptions};

constexpr const char* kUsage = "usage: symtrim [-name[,name...]]... [file...] (--help lists the options)";

// Rewrites one file through OutFile, which replaces it only with a complete copy: a link
// given as the name stays and the file it leads to is rewritten; a write-protected file is
// refused; the mode, owner and group stay.
void process(const char* name, const Names& names) {
  alert_position(nullptr, nullptr, nullptr, nullptr);
  std::FILE* in = open_input(name, true);
  if (!in) alert_fatal(MSG_CANT_OPEN, "input", name);
  OutFile out;
  if (!out.open(name, true)) {
    std::fclose(in);
    errno = out.error();
    alert_fatal(MSG_CANT_CREATE, "output", name);
  }
  // Messages about the records name the file they are in.
  alert_position(name, nullptr, nullptr, nullptr);
  static std::uint8_t ahead[1 << 20];
  Input input(in, ahead);
  Failure f;
  // A large buffer, so that the copy costs little more than reading and writing the bytes
  // (nothing has gone through the stream yet, so it may still take one).
  std::FILE* copy = out.stream();
  static char copy_buf[1 << 20];
  std::setvbuf(copy, copy_buf, _IOFBF, sizeof copy_buf);
  const bool ok = rewrite(input, copy, names, f);
  const bool read_error = input.error();
  std::fclose(in);
  if (!ok) {
    switch (f.msg) {
      case MSG_BAD_TYPE: alert_fatal(MSG_BAD_TYPE, f.type);
      case MSG_BODY_TOO_LONG: alert_fatal(MSG_BODY_TOO_LONG, record_name(f.type), f.length);
      case MSG_TRUNCATED_BODY: alert_fatal(MSG_TRUNCATED_BODY, f.type, f.length);
      default: alert_fatal(MSG_WRITE_FAILED, name);
    }
  }
  // A read error is not the end of the file: the copy would be short.
  if (read_error) alert_fatal(MSG_READ_FAILED, name);
  if (std::fflush(copy) != 0 || std::ferror(copy)) alert_fatal(MSG_WRITE_FAILED, name);
  if (!out.commit()) {
    const int e = out.error();
    std::string reason = host_error_text(e);
    if (!out.kept().empty()) reason += "; the rewritten file is kept as " + out.kept();
    alert_msg(MSG_SYMTRIM_CANT_RENAME, e, reason);
  }
  alert_position(nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

bool Names::matches(std::string_view name) const {
  for (std::size_t i = 0; i < n; ++i)
    if (v[i] == name) return true;
  if (!name.empty() && name[0] == '_') {
    name.remove_prefix(1);
    for (std::size_t i = 0; i < n; ++i)
      if (v[i] == name) return true;
  }
  return false;
}

void parse_args(int argc, char** argv, Args& out) {
  g.names = &out.names;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string_view a = argv[i];
    // A "--" text that is no common option of symtrim is a list of names like any other.
    if (common_option(a, kCommonRow) == CommonResult::handled) continue;
    option_apply(kOptions, a);
  }
  g.names = nullptr;
  for (; i < argc; ++i) out.files.push_back(argv[i]);
}

void localise(std::span<std::uint8_t> body, const ByteOrder& order, const Names& names) {
  if (names.n == 0) return;
  Body b(body, order);
  while (b.more()) {
    SymEntry e = read_sym(b);
    if (!b.ok()) break;  // the entry runs past the body: a malformed record, left as it is
    if (!names.matches(e.name)) continue;
    std::uint8_t& low = body[e.flags_pos + order.low16()];
    if ((low & 0x16) == 0x10) low = static_cast<std::uint8_t>(low & ~0x10);
  }
}

bool rewrite(Input& in, std::FILE* out, const Names& names, Failure& f) {
  for (;;) {
    const Read r = read_record(in, g.rec, kLimits);
    if (r == Read::end_of_input) return true;  // what was read so far is the file
    if (read_failed(r, g.rec, kReadMessages, f)) return false;
    const unsigned type = g.rec.type, length = g.rec.length;
    if (type == IDENT) g.order = decode_ident(g.rec.body()).order;
    if (type == SYM) localise(std::span<std::uint8_t>(g.rec.buf.data(), length), g.order, names);
    if (std::fwrite(g.rec.header.data(), 1, kHeaderSize, out) != kHeaderSize ||
        std::fwrite(g.rec.buf.data(), 1, length, out) != length) {
      f = {MSG_WRITE_FAILED, type, length};
      return false;
    }
    if (type == END) return true;
  }
}

void reset_for_tests() { g = State{}; }

int run(int argc, char** argv) {
  startup(argc, argv, kInfo);
  // Started without arguments, the words come from standard input.
  g.words = startup_args(argc, argv, "symtrim", false);
  Args args;
  parse_args(argc, g.words, args);
  // Only the files come after the first of them: a word like an option there is a misplaced
  // option, not a file to rewrite, and no file is touched.
  for (const char* name : args.files) {
    if (name[0] == '-') {
      alert_printf(kUsage);
      return 1;
    }
  }
  // A list that does not fit would leave some of the asked-for symbols global: no file is
  // touched then.
  if (args.names.overflow) {
    alert_msg(MSG_ROMWEAVE_TABLE_FULL, "symbol name", unsigned(kMaxNames));
    return 1;
  }
  if (args.files.empty()) args.files.push_back("l.obj");
  for (const char* name : args.files) process(name, args.names);
  return alert_failed();
}

}  // namespace symtrim
