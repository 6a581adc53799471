// symtrim: each file is read record by record into a temporary file, with matching global
// symbols made local, and the temporary file then takes the input's place in one rename.
// The input is never removed before its replacement is complete, so no failure loses it.
#include "symtrim/symtrim.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/alert.h"
#include "common/getargs.h"
#include "common/msgno.h"
#include "common/osdep.h"
#include "common/program.h"
#include "common/startup.h"
#include "objfile/decode.h"

namespace symtrim {

using namespace objfile;

namespace {

// Record names for messages. Type 18 passes the type test but has no handler of its own:
// it is copied unchanged like every other record that is not SYM or IDENT.
constexpr std::array<std::string_view, 19> kNames{
    "",         "TEXT",     "PSECT",     "RELOC",  "SYM",     "START",  "END",
    "IDENT",    "XPSECT",   "SEGMENT",   "XSYM",   "SIGNAT",  "FNINFO", "FNCONF",
    "SEGSTART", "PSECTLIM", "LISTRELOC", "CONDEXPR", "LR_RELOC"};
constexpr Limits kLimits{18, kMaxBody};

struct State {
  ByteOrder order;  // carried over from file to file
  Record rec;
  ReplaceFn replace = file_replace;
};
State g;

const CommonOptionRow kCommonRow{LongOpt::yes, LongOpt::yes, LongOpt::no, LongOpt::yes, true};

[[noreturn]] void fatal_exit() { program_exit(1); }

std::string temp_dir_for_message() {
  for (const char* v : {"TEMP", "TMP", "TMPDIR"})
    if (const char* d = std::getenv(v); d && *d) return d;
  return ".";
}

// Copies a whole file; 0 or the errno of the failure.
int copy_file(const char* from, const char* to) {
  std::FILE* in = std::fopen(from, "rb");
  if (!in) return errno;
  std::FILE* out = std::fopen(to, "wb");
  if (!out) {
    int e = errno;
    std::fclose(in);
    return e;
  }
  static char buf[1 << 16];
  int err = 0;
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
    if (std::fwrite(buf, 1, n, out) != n) {
      err = errno ? errno : EIO;
      break;
    }
  if (!err && std::ferror(in)) err = errno ? errno : EIO;
  std::fclose(in);
  if (std::fclose(out) != 0 && !err) err = errno ? errno : EIO;
  return err;
}

// Puts the rewritten file in the input's place: one rename where the temporary file sits on
// the input's file system; otherwise a copy next to the input first, renamed in turn.
// 0 or the errno of the failure; the input is untouched on failure.
int replace_input(const std::string& temp, const char* input) {
  errno = 0;
  int e = g.replace(temp.c_str(), input);
  if (e != EXDEV) return e;
  std::string dir(path_directory(input));
  auto near = temp_file_name_in(dir.empty() ? std::string_view(".") : std::string_view(dir));
  if (!near) return errno ? errno : EACCES;
  e = copy_file(temp.c_str(), near->c_str());
  if (!e) {
    file_copy_mode(input, near->c_str());
    e = g.replace(near->c_str(), input);
  }
  if (e) std::remove(near->c_str());
  return e;
}

void process(const char* name, const Names& names) {
  std::FILE* in = std::fopen(name, "rb");
  if (!in) {
    alert_msg(MSG_CANT_OPEN, "input", name);
    fatal_exit();
  }
  // A fresh temporary file for every input: a name once renamed away is never reused.
  std::optional<std::string> temp = temp_file_name();
  std::FILE* out = temp ? std::fopen(temp->c_str(), "wb") : nullptr;
  if (!out) {
    std::fclose(in);
    alert_msg(MSG_CANT_CREATE, "temporary", temp ? *temp : temp_dir_for_message());
    fatal_exit();
  }
  // Large buffers, so that the copy costs little more than reading and writing the bytes.
  static std::uint8_t ahead[1 << 20];
  static char out_buf[1 << 20];
  std::setvbuf(out, out_buf, _IOFBF, sizeof out_buf);
  Input input(in, ahead);
  Failure f;
  const bool ok = rewrite(input, out, names, f);
  const bool read_error = input.error();
  std::fclose(in);
  const bool closed = std::fclose(out) == 0;
  if (!ok) {
    switch (f.msg) {
      case MSG_BAD_TYPE: alert_msg(MSG_BAD_TYPE, f.type); break;
      case MSG_BODY_TOO_LONG: alert_msg(MSG_BODY_TOO_LONG, kNames[f.type], f.length); break;
      case MSG_TRUNCATED_BODY: alert_msg(MSG_TRUNCATED_BODY, f.type, f.length); break;
      default: alert_msg(MSG_WRITE_FAILED, *temp); break;
    }
    fatal_exit();
  }
  // A read error is not the end of the file: the copy would be short.
  if (read_error) {
    alert_msg(MSG_READ_BACK_FAILED, name);
    fatal_exit();
  }
  if (!closed) {
    alert_msg(MSG_WRITE_FAILED, *temp);
    fatal_exit();
  }
  file_copy_mode(name, temp->c_str());
  if (int e = replace_input(*temp, name)) alert_msg(MSG_SYMTRIM_CANT_RENAME, e, host_error_text(e));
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
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string_view a = argv[i];
    if (a.size() > 1 && a[1] == '-' && common_option(a, kCommonRow) == CommonResult::handled) continue;
    // Names after the first '-', split at each ','; empty pieces add nothing.
    std::string_view rest = a.substr(1);
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view piece = rest.substr(0, comma);
      if (!piece.empty()) out.names.add(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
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
    const unsigned type = g.rec.type, length = g.rec.length;
    switch (r) {
      case Read::bad_type: f = {MSG_BAD_TYPE, type, length}; return false;
      case Read::too_long: f = {MSG_BODY_TOO_LONG, type, length}; return false;
      case Read::truncated: f = {MSG_TRUNCATED_BODY, type, length}; return false;
      default: break;
    }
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

// The words read from standard input: kept to the end of the run, like the names in them.
char** stdin_args = nullptr;

void set_replace_for_tests(ReplaceFn fn) { g.replace = fn ? fn : file_replace; }
void reset_for_tests() { g = State{}; }

int run(int argc, char** argv) {
  alert_set_component("symtrim");
  if (argc <= 1) {
    stdin_args = getargs("symtrim");
    argv = stdin_args;
    argc = getargs_argc;
  }
  Args args;
  parse_args(argc, argv, args);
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
