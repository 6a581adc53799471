// The librarian's small services: its messages, the matching of stored module names
// against the command line, the scrambling of p-code libraries, the check of names that
// extraction must refuse, and the clean-up that runs on every way out, signals included.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "arcat/arcat.h"
#include "common/osdep.h"
#include "common/text.h"

namespace arcat {
namespace {

struct State {
  unsigned no_such = 0;
};
State g;

// The key table of p-code libraries; every reader of such libraries uses the same one.
constexpr std::uint8_t kScrambleKey[32] = {
    0x5a, 0x13, 0xc7, 0x8e, 0x21, 0xf4, 0x6b, 0x9d, 0x30, 0xe2, 0x47, 0xb8, 0x0f, 0x76, 0xa9, 0x54,
    0xcd, 0x18, 0x83, 0x6e, 0xf1, 0x2c, 0x95, 0x4a, 0xbe, 0x07, 0x62, 0xd3, 0x39, 0xa0, 0x7c, 0xe5};

// While a temporary is being made, an interrupt waits: the file exists a moment before it
// is listed for removal, and the run must not end in between.
volatile std::sig_atomic_t g_deferred = 0;
volatile std::sig_atomic_t g_pending = 0;

[[noreturn]] void interrupted() {
  // Only async-signal-safe work: the temporary file goes, the old library stays as it was.
  temp_files_remove_all();
  std::_Exit(kStatusInterrupt);
}

extern "C" void on_signal(int sig) {
  if (g_deferred) {
    g_pending = 1;
    std::signal(sig, on_signal);  // where a handler is reset once it has run
    return;
  }
  interrupted();
}

}  // namespace

void bad_format(std::string_view file, std::string_view what) {
  fatal(kStatusFatal, "Bad object code format: %s: %s", file, what);
}

void read_error(std::string_view file, int err) {
  fatal(kStatusFatal, "Read error on %s: %s", file, host_error_text(err));
}

void cant_open(const std::string& name, int err) {
  if (err == EISDIR) fatal(kStatusCantOpen, "Can't open %s: %s", name, host_error_text(err));
  fatal(kStatusCantOpen, "Can't open %s", name);
}

void no_such_module(const std::string& name) {
  ++g.no_such;
  if (!options().quiet) alert_printf("no such module: %s", name);
}

unsigned no_such_count() { return g.no_such; }

long module_select(std::string_view stored) {
  auto& names = options().names;
  if (names.empty()) return -2;
  // From the last name given to the first, so a name given twice matches its last copy.
  for (std::size_t i = names.size(); i-- > 0;) {
    if (text::iequal(names[i].name, stored)) {
      names[i].found = true;
      return long(i);
    }
  }
  return -1;
}

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && text::iequal(s.substr(s.size() - suffix.size()), suffix);
}

bool unsafe_extract_name(std::string_view name) {
  if (name.empty() || is_path_sep(name.front()) || path_is_absolute(name)) return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_path_sep(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

void Scrambler::apply(std::uint8_t* p, std::size_t n) {
  if (!active_) return;
  for (std::size_t i = 0; i < n; ++i) {
    if (!past_newline_) {
      past_newline_ = p[i] == '\n';
      continue;
    }
    ++count_;
    p[i] = std::uint8_t(p[i] ^ (count_ & 0xFF) ^ kScrambleKey[count_ & 31]);
  }
}

void signals_catch() {
  for (int sig : {SIGINT, SIGTERM}) {
    if (std::signal(sig, on_signal) == SIG_IGN) std::signal(sig, SIG_IGN);
  }
#ifdef SIGXFSZ
  // Past a file size limit a write fails (a write error, the temporary removed) instead of
  // ending the process and leaving the temporary behind.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void signals_defer() { g_deferred = 1; }

void signals_resume() {
  g_deferred = 0;
  if (g_pending) interrupted();
}

void signals_hold() {
  for (int sig : {SIGINT, SIGTERM}) std::signal(sig, SIG_IGN);
}

void arcat_cleanup() {
  io_close_all();
  temp_files_remove_all();
}

void arcat_reset_for_tests() {
  g = State{};
  options() = Options{};
  obj_reset();
  io_reset();
}

}  // namespace arcat
