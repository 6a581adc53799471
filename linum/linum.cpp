// linum: a filter that prefixes every line with its number ("%6ld: ") and expands tabs.
// The column counts the characters written after the prefix; a last line without a line
// feed ends without one.
#include "linum/linum.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/alert.h"
#include "common/program.h"
#include "common/startup.h"

namespace linum {
namespace {

constexpr int kDefaultTab = 8;
constexpr int kMaxTab = 64;
constexpr int kAbandon = -1;  // status after an option or output failure

class Output {
 public:
  explicit Output(std::FILE* f) : f_(f) {}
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
    if (n_) std::fwrite(buf_, 1, n_, f_);
    n_ = 0;
  }

 private:
  std::FILE* f_;
  char buf_[1 << 16];
  std::size_t n_ = 0;
};

}  // namespace

void list(std::FILE* in, std::FILE* out_file, int tab) {
  Output out(out_file);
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

int run(int argc, char** argv) {
  static constexpr CommonOptionRow kRow{};  // every common option, --ver included
  static constexpr ProgramInfo kInfo{
      .name = "linum",
      .usage =
      "Usage: linum [options] [input [output]]\n"
      "Copies input (standard input without file names) to output (standard output without a\n"
      "second name) with every line prefixed by its number and tabs expanded to spaces.\n",
      .options =
      "  -Tn               tab stops every n columns, 1 to 64 (default 8)\n"
      "  -Wn[!]            warning level n; '!' makes warnings count as failure\n",
      .common = &kRow};
  startup(argc, argv, kInfo);
  int tab = kDefaultTab;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::string_view a = argv[i];
    switch (common_option(a, kRow)) {
      case CommonResult::handled: continue;
      case CommonResult::unknown: alert_msg(MSG_UNKNOWN_OPTION, a); program_exit(kAbandon);
      case CommonResult::not_long: break;
    }
    if (a.size() >= 2 && (a[1] == 'T' || a[1] == 't')) {
      const char* digits = argv[i] + 2;
      char* end = nullptr;
      long v = std::strtol(digits, &end, 10);
      if (end == digits) {
        alert_msg(MSG_LINUM_NO_TAB);
        program_exit(kAbandon);
      }
      if (v < 1 || v > kMaxTab) {
        alert_msg(MSG_LINUM_BAD_TAB);
        program_exit(kAbandon);
      }
      tab = int(v);
    } else if (a.size() >= 2 && (a[1] == 'W' || a[1] == 'w')) {
      if (a.find('!') != std::string_view::npos) alert_warnings_fail(1);
      alert_set_level(std::atoi(argv[i] + 2));
    } else {
      alert_msg(MSG_UNKNOWN_OPTION, a);
      program_exit(kAbandon);
    }
  }
  const char* in_name = i < argc ? argv[i++] : nullptr;
  const char* out_name = i < argc ? argv[i++] : nullptr;
  alert_position(in_name, nullptr, nullptr, nullptr);

  std::FILE* in = stdin;
  if (in_name && !(in = std::fopen(in_name, "r"))) alert_msg(MSG_CANT_OPEN, "input", in_name);
  std::FILE* out = stdout;
  if (out_name && !(out = std::fopen(out_name, "w"))) {
    alert_msg(MSG_CANT_CREATE, "output", out_name);
    program_exit(kAbandon);
  }
  if (in) {
    list(in, out, tab);
    // A read error (a directory opens on POSIX, then fails to read) is not a clean end.
    bool unread = std::ferror(in) != 0;
    if (in != stdin) std::fclose(in);
    if (unread) alert_msg(MSG_READ_FAILED, in_name ? in_name : "standard input");
  }
  // A listing that did not reach its destination is a failure, on standard output too.
  bool unwritten = std::fflush(out) != 0 || std::ferror(out) != 0;
  if (out != stdout) unwritten = std::fclose(out) != 0 || unwritten;
  if (unwritten) {
    alert_msg(MSG_WRITE_FAILED, out_name ? out_name : "standard output");
    program_exit(kAbandon);
  }
  return alert_failed();
}

}  // namespace linum
