// Numbered diagnostics. A number is looked up in the primary catalogue (the language's,
// or the one given by --edf=), then in the installation's English catalogue; the message
// is filtered, composed in the plain or configured layout, written to standard error as
// one line, counted, and may end the run through program_exit.
#include "common/alert.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/alert_testing.h"
#include "common/osdep.h"
#include "common/program.h"

namespace {

constexpr std::size_t kLineMax = 2047;    // diagnostic line, newline included
constexpr std::size_t kTextMax = 511;     // message text, number prefix included
constexpr std::size_t kFormatMax = 511;   // message format after %m expansion
constexpr unsigned kMaxNumber = 10000;
// Numbers that end the run in every catalogue. Programs stop on them to protect their fixed
// tables or because a stream they need did not open, so they stay fatal even when a catalogue
// (one given with --edf=, say) calls them errors or warnings, or does not describe them.
constexpr unsigned kRequiredFatal[] = {141, 157, 294, 296, 309, 378, 380, 381, 382, 383, 413,
                                       414, 417, 418, 420, 421, 422, 423, 424, 425, 430};
constexpr const char* kNoDescription = "An error, warning or message was generated, but no description is available";

struct Entry {
  int kind = ALERT_NONE;
  int level = 0;
  std::string text;
};
// The entries in the order read, and by number the place of each (0: none, else place + 1),
// so that a catalogue of a few hundred entries with numbers up to 10000 stays small.
struct Catalogue {
  std::vector<std::uint32_t> place;
  std::vector<Entry> entries;
  void clear() {
    place.clear();
    entries.clear();
  }
  void store(unsigned number, Entry e) {
    if (number >= place.size()) place.resize(number + 1);
    if (place[number]) {
      entries[place[number] - 1] = std::move(e);  // a later line for the number wins
      return;
    }
    entries.push_back(std::move(e));
    place[number] = std::uint32_t(entries.size());
  }
  const Entry* find(unsigned number) const {
    return number < place.size() && place[number] ? &entries[place[number] - 1] : nullptr;
  }
};

struct State {
  int init = 0;  // 0 not initialised, 1 catalogue not yet found, 2 initialised
  int limit = 20;
  int level = 0;
  bool layouts_on = false;
  std::string layout[3] = {"(%n) %s (error)", "(%n) %s (warning)", "%s"};
  bool warnings_fail = false;
  unsigned errors = 0, warnings = 0;
  int saved_errno = 0;

  const char* file = nullptr;
  const unsigned* line = nullptr;
  const char* const* line_start = nullptr;
  const char* const* read_pos = nullptr;
  const std::uint16_t* const* file16 = nullptr;
  const std::uint16_t* const* line_start16 = nullptr;
  const std::uint16_t* const* read_pos16 = nullptr;
  void (*caret_echo)() = nullptr;
  void (*before)() = nullptr;

  std::optional<std::string> catalogue_path;
  Catalogue primary;
  Catalogue fallback;
  bool fallback_tried_path = false;
  std::optional<std::string> fallback_path;
  bool fallback_loaded = false;
  std::vector<bool> suppressed;  // by number
  bool suppress_primary_warnings = false;
  const char* component = "";
  std::string language = "en";  // of the primary catalogue: the language of %m
  std::string diag;  // the diagnostic line being built
  std::FILE* output = nullptr;  // where diagnostics go instead of standard error
};

State g;

void layouts_from_environment(const char* e, const char* w, const char* m) {
  const char* given[3] = {e, w, m};
  const char* vars[3] = {"QRV_ERR_FORMAT", "QRV_WARN_FORMAT", "QRV_MSG_FORMAT"};
  const char* defaults[3] = {"(%n) %s (error)", "(%n) %s (warning)", "%s"};
  for (int i = 0; i < 3; ++i) {
    const char* env = std::getenv(vars[i]);
    g.layout[i] = env ? env : given[i] ? given[i] : defaults[i];
  }
}

// Loads one catalogue file into `cat`; malformed lines are reported and skipped.
void load_catalogue(std::FILE* f, Catalogue& cat, const std::string& path) {
  char buf[256];
  unsigned lineno = 0;
  while (std::fgets(buf, sizeof buf, f)) {
    ++lineno;
    std::size_t n = std::strlen(buf);
    while (n && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = 0;
    if (buf[0] == '#') continue;
    auto report = [&] { alert_text(3, "M", "Malformed error information on line %u, in file %s\n", lineno, path); };
    const char* p = buf;
    const char* num_end = p + std::strcspn(p, " \t");
    if (num_end == p) { report(); continue; }
    char* end = nullptr;
    long number = std::strtol(std::string(p, num_end).c_str(), &end, 10);
    if (number < 0 || number > long(kMaxNumber)) { report(); continue; }
    if (!*num_end) { report(); continue; }  // no kind field
    const char* kind_start = num_end + 1;
    const char* kind_end = kind_start + std::strcspn(kind_start, " \t");
    if (kind_end == kind_start) { report(); continue; }
    int kind = ALERT_NONE, level = 0;
    switch (*kind_start) {
      case 'f': case 'F': kind = ALERT_FATAL; break;
      case 'e': case 'E': kind = ALERT_ERROR; break;
      case 'm': case 'M': kind = ALERT_MESSAGE; break;
      default:
        if (*kind_start == '-' || (*kind_start >= '0' && *kind_start <= '9')) {
          kind = ALERT_WARNING;
          level = int(std::strtol(std::string(kind_start, kind_end).c_str(), nullptr, 10));
        } else {
          report();  // an unknown kind letter: still stored, with kind 0
        }
    }
    if (!*kind_end) { report(); continue; }  // no text
    cat.store(unsigned(number), Entry{kind, level, kind_end + 1});
  }
}

bool open_into(const std::string& path, Catalogue& cat) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  cat.clear();
  load_catalogue(f, cat, path);
  std::fclose(f);
  return true;
}

std::string relative_dat_en() {
  return std::string("..") + kPathSep + "dat" + kPathSep + "en_msgs.txt";
}

// A catalogue named "<code>_msgs.txt" is in that language; one of any other name (given
// with --edf=) in the language of the setting.
std::string catalogue_language(const std::string& path) {
  std::string_view last = path_last_component(path);
  for (const char* code : {"en", "de", "fr"})
    if (last.size() == 11 && last.substr(0, 2) == code && last.substr(2) == "_msgs.txt") return code;
  return language_code(language_setting());
}

void select_catalogue() {
  std::string name = std::string(language_code(language_setting())) + "_msgs.txt";
  const char* env = std::getenv("QRV_ERR_FILE");
  std::string second = env ? env : relative_dat_en();
  std::optional<std::string> first = install_path(5, name);
  for (const std::string& p : {first.value_or(second), second, name}) {
    if (open_into(p, g.primary)) {
      g.init = 2;
      g.language = catalogue_language(p);
      return;
    }
  }
}

void initialise() {
  if (g.init == 2) return;
  if (g.init == 1) { select_catalogue(); return; }
  g.limit = 20;
  layouts_from_environment(nullptr, nullptr, nullptr);
  if (g.catalogue_path) { g.init = 2; return; }
  g.init = 1;
  select_catalogue();
}

const Entry* lookup(unsigned number, bool& from_primary) {
  from_primary = true;
  if (const Entry* e = g.primary.find(number)) return e;
  from_primary = false;
  if (!g.fallback_tried_path) {
    g.fallback_tried_path = true;
    g.fallback_path = install_path(5, "en_msgs.txt");
  }
  if (!g.fallback_loaded && g.fallback_path) g.fallback_loaded = open_into(*g.fallback_path, g.fallback);
  return g.fallback.find(number);
}

std::string error_text(int err) { return err ? host_error_text(err, g.language) : std::string(); }

// Appends to the diagnostic line, never beyond its capacity.
void diag_append(std::string_view s) {
  if (g.diag.size() >= kLineMax) return;
  g.diag.append(s.substr(0, kLineMax - g.diag.size()));
}

void write_line() {
  if (g.diag.size() >= kLineMax) g.diag.resize(kLineMax - 1);
  g.diag.push_back('\n');
  std::FILE* to = alert_output();
  std::fwrite(g.diag.data(), 1, g.diag.size(), to);
  std::fflush(to);
  g.diag.clear();
}

std::string low_bytes(const std::uint16_t* p) {
  std::string s;
  if (p) for (; *p; ++p) s.push_back(char(*p & 0xFF));
  return s;
}

std::string file_name() {
  if (g.file16) return low_bytes(*g.file16);
  return g.file ? g.file : "";
}
bool has_file() { return g.file16 ? *g.file16 != nullptr : g.file != nullptr; }
bool has_column() { return g.read_pos16 ? g.line_start16 != nullptr : (g.read_pos && g.line_start); }
long column() {
  if (g.read_pos16) return (*g.read_pos16 && *g.line_start16) ? long(*g.read_pos16 - *g.line_start16) : 0;
  return (*g.read_pos && *g.line_start) ? long(*g.read_pos - *g.line_start) : 0;
}

// Display column of the character just before the read position, when the position is
// inside the current line; -1 otherwise.
long caret_column() {
  if (!g.read_pos16 || !g.line_start16) return -1;
  const std::uint16_t* start = *g.line_start16;
  const std::uint16_t* pos = *g.read_pos16;
  if (!start || !pos || pos <= start) return -1;
  long c = 0;
  for (const std::uint16_t* p = start; p < pos; ++p) {
    if (*p == '\n' || *p == 0) return -1;  // the position is beyond the line's end
    if (p == pos - 1) break;
    c = *p == '\t' ? (c / 8 + 1) * 8 : c + 1;
  }
  return c;
}

void compose(unsigned number, int kind, std::string_view text, std::span<const FmtArg> args) {
  int which = kind == ALERT_FATAL || kind == ALERT_ERROR ? 0 : kind == ALERT_MESSAGE ? 2 : 1;
  bool warning = which == 1;
  std::string msg;
  if (!g.layouts_on && kind != ALERT_MESSAGE) msg = "(" + std::to_string(number) + ") ";
  // %m is replaced before the arguments are applied; other pairs are kept for the formatter.
  std::string fmt;
  for (std::size_t i = 0; i < text.size() && fmt.size() < kFormatMax; ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      if (text[i + 1] == 'm') {
        fmt += error_text(g.saved_errno);
        ++i;
        continue;
      }
      fmt.push_back('%');
      fmt.push_back(text[++i]);
      continue;
    }
    fmt.push_back(text[i]);
  }
  if (fmt.size() > kFormatMax) fmt.resize(kFormatMax);
  format_typed(msg, fmt, args, kTextMax);

  if (!g.layouts_on) {
    long c = kind != ALERT_MESSAGE && g.caret_echo ? caret_column() : -1;
    if (c >= 0) {
      g.caret_echo();
      char buf[kLineMax + 16];
      if (std::size_t(c) > msg.size())
        std::snprintf(buf, sizeof buf, "\t%*s ^", int(c - 1), msg.c_str());
      else
        std::snprintf(buf, sizeof buf, "\t%*c %s", int(c + 1), '^', msg.c_str());
      diag_append(buf);
    } else {
      if (has_file()) { diag_append(file_name()); diag_append(": "); }
      if (g.line) { diag_append(std::to_string(*g.line)); diag_append(": "); }
      diag_append(msg);
    }
    if (warning) diag_append(" (warning)");
    write_line();
    return;
  }
  const std::string& layout = g.layout[which];
  std::string body = msg;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    char ch = layout[i];
    if (ch != '%') { diag_append(std::string_view(&ch, 1)); continue; }
    if (++i >= layout.size()) break;
    switch (layout[i]) {
      case 'n': diag_append(std::to_string(number)); break;
      case 's': diag_append(body); break;
      case 'f': if (has_file()) diag_append(file_name()); break;
      case 'l': if (g.line) diag_append(std::to_string(*g.line)); break;
      case 'c': if (has_column()) diag_append(std::to_string(column())); break;
      case 'm': diag_append(error_text(g.saved_errno)); break;
      case 'a': diag_append(g.component); break;
      default: diag_append(std::string_view(&layout[i], 1));
    }
  }
  write_line();
}

[[noreturn]] void end_run() {
  program_exit(1);
}

void too_many_errors() {
  alert_text(1, "M", "too many errors (%u)", g.errors);
  end_run();
}

bool is_suppressed(unsigned number) {
  return number < g.suppressed.size() && g.suppressed[number];
}

bool required_fatal(unsigned number) {
  for (unsigned f : kRequiredFatal)
    if (f == number) return true;
  return false;
}

// Shows a catalogued message and counts it. A forced one is shown in the error layout
// whatever kind the catalogue gives it, is never filtered, and ends the run: its callers
// cannot go on (a stream that did not open, a table that is full).
int report(unsigned number, std::span<const FmtArg> args, bool forced) {
  g.saved_errno = errno;
  initialise();
  bool from_primary = false;
  const Entry* e = lookup(number, from_primary);
  int kind = e ? e->kind : ALERT_ERROR;
  if (forced || required_fatal(number)) kind = ALERT_FATAL;
  std::string_view text = e ? std::string_view(e->text) : std::string_view(kNoDescription);
  if (kind == ALERT_WARNING || kind == ALERT_MESSAGE) {
    if (is_suppressed(number)) return 0;
    if (kind == ALERT_WARNING && from_primary && g.suppress_primary_warnings) return 0;
  }
  if (kind == ALERT_WARNING && e->level < g.level) return 0;
  if (g.before) g.before();
  g.diag.clear();
  compose(number, kind, text, args);
  if (kind == ALERT_ERROR) {
    unsigned before = g.errors++;
    if (before >= unsigned(g.limit)) too_many_errors();
  } else if (kind == ALERT_WARNING) {
    ++g.warnings;
  } else if (kind == ALERT_FATAL) {
    end_run();
  }
  return 1;
}

}  // namespace

int alert_msg_v(unsigned number, std::span<const FmtArg> args) { return report(number, args, false); }

void alert_fatal_v(unsigned number, std::span<const FmtArg> args) {
  report(number, args, true);
  end_run();  // not reached: a forced report ends the run itself
}

int alert_text_v(unsigned number, std::string_view kind_text, std::string_view format, std::span<const FmtArg> args) {
  g.saved_errno = errno;
  int kind = ALERT_WARNING;
  char k0 = kind_text.empty() ? 0 : kind_text[0];
  if (k0 == 'F' || k0 == 'f' || k0 == 1) kind = ALERT_FATAL;
  else if (k0 == 'E' || k0 == 'e' || k0 == 3) kind = ALERT_ERROR;
  else if (k0 == 'M' || k0 == 'm' || k0 == 2) kind = ALERT_MESSAGE;
  int level = 10;
  if (!kind_text.empty() && ((k0 >= '0' && k0 <= '9') || (k0 == '-' && kind_text.size() > 1 && kind_text[1] >= '0' && kind_text[1] <= '9')))
    level = int(std::strtol(std::string(kind_text).c_str(), nullptr, 10));
  if (kind == ALERT_ERROR) {
    unsigned before = g.errors++;
    if (before >= unsigned(g.limit)) too_many_errors();
  }
  if (level < g.level) return 0;
  g.diag.clear();
  compose(number, kind, format, args);
  if (kind == ALERT_FATAL) end_run();
  return 1;
}

void alert_printf_v(std::string_view format, std::span<const FmtArg> args) {
  g.saved_errno = errno;
  g.diag.clear();
  format_typed(g.diag, format, args, kLineMax);
  write_line();
}

void alert_position(const char* file, const unsigned* line, const char* const* line_start, const char* const* read_pos) {
  g.file = file;
  g.line = line;
  g.line_start = line_start;
  g.read_pos = read_pos;
  g.file16 = nullptr;
  g.line_start16 = g.read_pos16 = nullptr;
}

void alert_position16(const std::uint16_t* const* file, const unsigned* line, const std::uint16_t* const* line_start,
                      const std::uint16_t* const* read_pos) {
  g.file = nullptr;
  g.line_start = g.read_pos = nullptr;
  g.file16 = file;
  g.line = line;
  g.line_start16 = line_start;
  g.read_pos16 = read_pos;
}

void alert_caret(void (*echo_source_line)()) { g.caret_echo = echo_source_line; }

int alert_set_limit(int limit) {
  initialise();
  int old = g.limit;
  g.limit = limit;
  return old;
}

int alert_set_level(int level) {
  int old = g.level;
  g.level = level;
  return old;
}

void alert_set_formats(const char* e, const char* w, const char* m) {
  initialise();
  layouts_from_environment(e, w, m);
}

void alert_use_formats(int flag) { g.layouts_on = flag != 0; }
void alert_set_output(std::FILE* f) { g.output = f; }
std::FILE* alert_output() { return g.output ? g.output : stderr; }
void alert_warnings_fail(int flag) { g.warnings_fail = flag != 0; }
int alert_failed() { return g.errors > 0 || (g.warnings_fail && g.warnings > 0) ? 1 : 0; }

int alert_catalogue(const char* path) {
  const char* env = std::getenv("QRV_ERR_FILE");
  std::string p = path ? path : env ? env : relative_dat_en();
  g.catalogue_path = p;
  if (!open_into(p, g.primary)) return 0;
  g.language = catalogue_language(p);
  return 1;
}

void alert_disable(const char* list) {
  if (!list || !*list) return;
  if (*list == '0') {
    // Every warning of the primary catalogue, including one loaded after this call.
    g.suppress_primary_warnings = true;
    return;
  }
  const char* p = list;
  for (;;) {
    char* end = nullptr;
    long n = std::strtol(p, &end, 10);
    if (end != p && n >= 0 && n <= long(kMaxNumber)) {
      if (std::size_t(n) >= g.suppressed.size()) g.suppressed.resize(std::size_t(n) + 1);
      g.suppressed[std::size_t(n)] = true;
    }
    const char* comma = std::strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
}

void alert_before(void (*hook)()) { g.before = hook; }
void alert_set_component(const char* word) { g.component = word ? word : ""; }
const char* alert_component() { return g.component; }
unsigned alert_error_count() { return g.errors; }
unsigned alert_warning_count() { return g.warnings; }

int alert_kind_of(unsigned number) {
  const Entry* e = g.primary.find(number);
  return e ? e->kind : ALERT_NONE;
}

void alert_reset_for_tests() {
  g = State{};
}
