// linum: a filter that prefixes every line with its number ("%6ld: ") and expands tabs.
// The column counts the characters written after the prefix; a last line without a line
// feed ends without one.
#include "linum/linum.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/alert.h"
#include "common/options.h"
#include "common/outfile.h"
#include "common/program.h"
#include "common/startup.h"

namespace linum {
namespace {

constexpr int kDefaultTab = 8;
constexpr int kMaxTab = 64;
constexpr int kAbandon = -1;  // status after a bad option

class Output {
 public:
  Output(std::FILE* f, OutFile* named) : f_(f), named_(named) {}
  ~Output() { flush(); }
  void put(char c) {
    if (n_ == sizeof buf_) flush();
    buf_[n_++] = c;
  }
  void spaces(int n) {
    while (n-- > 0) put(' ');
  }
  void prefix(std::int64_t line) {
    char tmp[32];
    int len = 0;
    std::uint64_t v = std::uint64_t(line);
    do { tmp[len++] = char('0' + v % 10); v /= 10; } while (v);
    spaces(6 - len);
    while (len) put(tmp[--len]);
    put(':');
    put(' ');
  }
  void flush() {
    if (n_ && named_) named_->write(buf_, n_);
    else if (n_) std::fwrite(buf_, 1, n_, f_);
    n_ = 0;
  }

 private:
  std::FILE* f_;
  OutFile* named_;
  char buf_[1 << 16];
  std::size_t n_ = 0;
};

}  // namespace

void list(std::FILE* in, std::FILE* out_file, OutFile* named, int tab) {
  Output out(out_file, named);
  std::int64_t line = 1;
  long column = 0;
  bool at_start = true;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
    for (std::size_t i = 0; i < n; ++i) {
      char c = buf[i];
      if (at_start) {
        out.prefix(line);
        at_start = false;
      }
      if (c == '\t') {
        int k = tab - int(column % tab);
        out.spaces(k);
        column += k;
      } else if (c == '\n') {
        out.put('\n');
        ++line;
        column = 0;
        at_start = true;
      } else {
        out.put(c);
        ++column;
      }
    }
  }
  out.flush();
}

namespace {

struct State {
  int tab = kDefaultTab;
};
State g;

void tab_option(std::string_view value, std::string_view) {
  const std::string digits(value);
  char* end = nullptr;
  long v = std::strtol(digits.c_str(), &end, 10);
  if (end == digits.c_str()) {
    alert_msg(MSG_LINUM_NO_TAB);
    program_exit(kAbandon);
  }
  if (v < 1 || v > kMaxTab) {
    alert_msg(MSG_LINUM_BAD_TAB);
    program_exit(kAbandon);
  }
  g.tab = int(v);
}

// -W reads its number as atoi does; no number is level 0.
constexpr WarnRule kWarn{};

constexpr Option kOptions[] = {
    {"-T", "-Tn", "tab stops every n columns, 1 to 64 (default 8)", tab_option, Letters::any},
    warn_row<kWarn>(Letters::any),
};

constexpr CommonOptionRow kCommon{};  // every common option, --ver included

constexpr ProgramInfo kInfo{
    .name = "linum",
    .usage = "Usage: linum [options] [input [output]]\n"
             "Copies input (standard input without file names) to output (standard output without a\n"
             "second name) with every line prefixed by its number and tabs expanded to spaces.\n",
    .common = &kCommon,
    .table = kOptions,
};

[[noreturn]] void unknown(std::string_view arg) {
  alert_msg(MSG_UNKNOWN_OPTION, arg);
  program_exit(kAbandon);
}

}  // namespace

int run(int argc, char** argv) {
  startup(argc, argv, kInfo);
  g = State{};
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::string_view a = argv[i];
    switch (common_option(a, kCommon)) {
      case CommonResult::handled: continue;
      case CommonResult::unknown: unknown(a);
      case CommonResult::not_long: break;
    }
    if (!option_apply(kOptions, a)) unknown(a);
  }
  const char* in_name = i < argc ? argv[i++] : nullptr;
  const char* out_name = i < argc ? argv[i++] : nullptr;
  // Options come first: an output named like one is a mistyped option, not a file to make.
  if (out_name && out_name[0] == '-') unknown(out_name);
  alert_position(in_name, nullptr, nullptr, nullptr);

  std::FILE* in = stdin;
  if (in_name && !(in = open_input(in_name, false))) alert_fatal(MSG_CANT_OPEN, "input", in_name);
  // A listing over its own input would destroy what it lists.
  if (in_name && out_name && same_file(out_name, in_name)) alert_fatal(MSG_OUTPUT_IS_INPUT, "output", out_name);
  OutFile named;
  if (out_name && !named.open(out_name, false)) {
    errno = named.error();
    alert_fatal(MSG_CANT_CREATE, "output", out_name);
  }
  list(in, stdout, out_name ? &named : nullptr, g.tab);
  // A read error is not a clean end of the input.
  const bool unread = std::ferror(in) != 0;
  if (in != stdin) std::fclose(in);
  if (unread) {
    named.abandon();
    alert_fatal(MSG_READ_FAILED, in_name ? in_name : "standard input");
  }
  // A listing that did not reach its destination is a failure, on standard output too.
  bool written = true;
  if (out_name) {
    if (named.is_open() && !named.commit()) {
      errno = named.error();
      written = false;
    }
  } else if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    written = false;
  }
  if (!written) alert_fatal(MSG_WRITE_FAILED, out_name ? out_name : "standard output");
  return alert_failed();
}

}  // namespace linum
