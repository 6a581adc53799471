// The driver: start-up, the main loop that turns input lines into output lines with
// normalised white space and line markers, the buffered output, and the list of
// included files written at the end of every run.
#include "defrin/driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/alert.h"
#include "common/diagfile.h"
#include "common/getargs.h"
#include "common/msgno.h"
#include "common/osdep.h"
#include "common/outfile.h"
#include "common/program.h"
#include "common/startup.h"
#include "defrin/directives.h"
#include "defrin/ifexpr.h"
#include "defrin/macros.h"
#include "defrin/options.h"
#include "defrin/reader.h"
#include "defrin/spacing.h"

namespace defrin {

char** g_read_args = nullptr;  // arguments read by getargs; -I directories point into them

namespace output_detail {
OutBuffer g_out;
}
using output_detail::g_out;

namespace {
constexpr std::size_t kOutBytes = 1 << 16;
struct DriverState {
  char out[kOutBytes];
  bool no_output = false;
  bool keep_comments = false;
  bool pass_comments = false;
  bool marker_needed = false;
  std::string main_name;
  text_char* last_marker_name = nullptr;
  std::FILE* dep_out = nullptr;    // the -L/-LM- list: list_file's stream, or standard output
  std::string dep_name;
  bool dep_name_given = false;
  bool make_style = false;
  bool make_head = false;
  OutFile list_file;
  std::vector<std::string> include_order;   // every include file opened, in the order first opened
  std::unordered_set<std::string> included;  // the same paths, for the "listed already" test
  int error_limit = 10;
  bool finished = false;
  bool completed = false;          // the main loop reached the end of input
  OutFile text_file;               // the named output; standard output when it is not open
  std::string input_name;          // the input file argument ("" for standard input)
  RuleMode rule = RuleMode::none;
  std::optional<std::string> rule_file;   // -MF
  std::vector<std::string> rule_targets;  // as they go into the rule
  bool phony = false;
  OutFile rule_out;                // the rule's file; standard output when it is not open
  OutFile diag_file;               // -E file: its old text, then this run's diagnostics
  std::vector<text_char> number;   // a number token before it is written
};
DriverState* gd = nullptr;

void number_sink(text_char c) { gd->number.push_back(c); }

// A path's place in the -L list: h = 4h + each byte as a signed value, 32-bit, over the path
// without a final ".h", modulo 237.
unsigned include_bucket(std::string_view path) {
  if (path.ends_with(".h")) path.remove_suffix(2);
  std::uint32_t h = 0;
  for (char c : path) h = h * 4 + static_cast<std::uint32_t>(static_cast<signed char>(c));
  return h % 237;
}

void write_prerequisite(std::FILE* f, const char* path) {
  std::fputc(' ', f);
  for (; *path; ++path) {
    if (*path == '\\')
      std::fputc('/', f);
    else if (*path == ' ')
      std::fputs("\\ ", f);
    else
      std::fputc(*path, f);
  }
}

void write_dependency(const char* path) {
  DriverState& p = *gd;
  std::FILE* f = p.dep_out;
  if (p.make_style && !p.make_head && p.dep_name_given) {
    std::size_t mi = p.main_name.rfind('.'), di = p.dep_name.rfind('.');
    if (mi != std::string::npos && di != std::string::npos) {
      std::fprintf(f, "%s %s.obj: %s.%s", p.dep_name.c_str(), p.dep_name.substr(0, di).c_str(),
                   p.main_name.substr(0, mi).c_str(), p.main_name.substr(mi + 1).c_str());
      write_prerequisite(f, path);
      p.make_head = true;
      return;
    }
    p.make_style = false;
    std::fprintf(f, "%s\n", path);
  } else if (p.make_style && p.make_head) {
    write_prerequisite(f, path);
  } else {
    std::fprintf(f, "%s\n", path);
  }
}

// -L and -LM- list in the include set's hash order (bucket, then first opened), as they always have.
void write_dependency_list() {
  // (bucket, position first opened): keys that never tie, so a plain sort keeps the opening
  // order within a bucket.
  std::vector<std::pair<unsigned, std::size_t>> list;
  list.reserve(gd->include_order.size());
  for (std::size_t i = 0; i < gd->include_order.size(); ++i)
    list.emplace_back(include_bucket(gd->include_order[i].c_str()), i);
  std::sort(list.begin(), list.end());
  for (const auto& entry : list) write_dependency(gd->include_order[entry.second].c_str());
}

[[noreturn]] void write_failed(const OutFile& f) {
  errno = f.error();
  alert_fatal(MSG_WRITE_FAILED, f.target());
}

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

// The name without its last suffix (".c"); a dot in a directory is no suffix.
std::string without_suffix(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.find_last_of(kSeparators);
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}
std::string without_directory(const std::string& path) {
  const std::size_t slash = path.find_last_of(kSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the make rule goes: the -MF file; else, for -M, the output argument or standard
// output; else (-MD) the output's name or the input's base name with the suffix ".d", as gcc
// names it. Empty: standard output.
std::string rule_file_name(const char* output) {
  const DriverState& p = *gd;
  if (p.rule_file) return *p.rule_file == "-" ? std::string() : *p.rule_file;
  if (p.rule == RuleMode::instead_of_text) return output ? output : "";
  if (output) return without_suffix(output) + ".d";
  if (p.input_name.empty()) return "-.d";
  return without_suffix(without_directory(p.input_name)) + ".d";
}

// The rule is written only for a run that read its input to the end: a header that was not
// found would be missing from it.
void write_rule() {
  DriverState& p = *gd;
  std::vector<std::string> targets = p.rule_targets;
  if (targets.empty()) {
    // The object file that the compiler makes of the input, as gcc names "a.o".
    targets.push_back(p.input_name.empty() ? std::string("-")
                                           : make_quoted(without_suffix(without_directory(p.input_name)) + ".obj"));
  }
  std::vector<std::string> prerequisites;
  if (!p.input_name.empty()) prerequisites.push_back(p.input_name);
  const std::size_t first_header = prerequisites.size();
  prerequisites.insert(prerequisites.end(), p.include_order.begin(), p.include_order.end());
  const std::string text = make_rule_text(targets, prerequisites, first_header, p.phony);
  if (p.rule_out.is_open()) {
    p.rule_out.write(text);
    if (!p.rule_out.commit()) write_failed(p.rule_out);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}

// The main loop; it ends the run through program_exit.
[[noreturn]] void main_loop() {
  DriverState& p = *gd;
  for (;;) {
    int pending = 0, lead = 0;
    text_char c;
    for (;;) {
      c = read_char();
      if (char_class(c) == CL_SPACE) {
        if (in_asm()) ++lead;
        continue;
      }
      if (c == '\n') {
        ++pending;
        lead = 0;
        continue;
      }
      if (c == '#') {
        p.pass_comments = false;
        pending = directive(pending);
        p.pass_comments = p.keep_comments && compiling();
        lead = 0;
        continue;
      }
      if (c == 0) {
        if (pending > 0) out_put('\n');
        if (open_conditionals() > 0) alert_msg(MSG_PP_UNCLOSED_IF, outermost_conditional_line());
        gd->completed = true;
        if (alert_failed()) program_exit(1);
        release_main_stream();
        program_exit(0);
      }
      if (!compiling()) {
        if (c == '"' || c == '\'') unget_char();  // a quote opening the line is followed too
        skip_line();
        ++pending;
        lead = 0;
        continue;
      }
      break;
    }
    if ((p.marker_needed && reading_file()) || pending > 4) {
      write_line_marker();
    } else {
      for (int i = 0; i < pending; ++i) out_put('\n');
    }
    unget_char();
    for (int i = 0; i < lead; ++i) out_put(' ');
    bool space = false, boundary = false;
    Spacing glue;
    take_stream_switch();
    for (;;) {
      c = read_char();
      int cls = char_class(c);
      if (cls == CL_SPACE) {
        space = true;
        continue;
      }
      if (c == '\n' || c == 0) break;
      if (space) {
        out_put(' ');
        space = false;
        glue.reset();
      }
      boundary |= take_stream_switch();
      const std::uint32_t made = expansions_made();
      c = expand_token(c);
      if (expansions_made() != made) boundary |= take_stream_switch();
      cls = char_class(c);
      if (cls == CL_SPACE) {
        space = true;
        continue;
      }
      if (c == '\n' || c == 0) break;
      if (c == MARK_SEPARATOR) continue;
      if (boundary && glue.needs_space(c)) out_put(' ');
      boundary = false;
      if (cls == CL_LETTER) {
        const text_char* tb = token_buffer();
        while (*tb == MARK_NOEXPAND || *tb == MARK_SEPARATOR) ++tb;
        if (next_is_paste()) {
          paste_tokens(tb);
          continue;
        }
        glue.identifier(tb);
        for (; *tb; ++tb) out_put(*tb);
      } else if (cls == CL_DIGIT || cls == CL_DOT) {
        gd->number.clear();
        scan_number(c, number_sink);
        if (next_is_paste()) {
          gd->number.push_back(0);
          std::vector<text_char> left(gd->number);
          paste_tokens(left.data());
          continue;
        }
        for (text_char u : gd->number) out_put(u);
        if (gd->number.size() == 1 && c == '.')
          glue.punctuator(c);
        else
          glue.number(gd->number.back());
      } else if (cls == CL_QUOTE) {
        scan_string(c, out_put);
        glue.other();
      } else {
        if (may_paste(cls) && next_is_paste()) {
          const text_char left[2] = {c, 0};
          paste_tokens(left);
          continue;
        }
        out_put(c);
        glue.punctuator(c);
      }
      boundary = take_stream_switch();
    }
    if (c == '\n') {
      out_put('\n');
      if (reading_text()) p.marker_needed = true;
    }
  }
}
}  // namespace

bool output_off() { return gd && gd->no_output; }
void request_marker() {
  if (gd) gd->marker_needed = true;
}
bool comments_passed() { return gd && gd->pass_comments; }

// A path is known by its text up to the first NUL, the file that opening it opens.
bool include_listed(const char* path) { return gd->included.contains(path); }
void list_include(const std::string& path) {
  if (gd->included.insert(path.c_str()).second) gd->include_order.push_back(path);
}

void set_keep_comments() { gd->keep_comments = gd->pass_comments = true; }
void set_no_output() { gd->no_output = true; }
// The file is opened once the options are read; the last one named is written.
void set_dependency_file(const char* name, bool make_style) {
  if (make_style) gd->make_style = true;
  gd->dep_name = name;
  gd->dep_name_given = true;
}
void set_make_rule(RuleMode mode) {
  if (gd->rule != RuleMode::instead_of_text) gd->rule = mode;
}
void set_rule_file(const char* name) { gd->rule_file = name; }
void add_rule_target(const char* name, bool quoted) { gd->rule_targets.push_back(quoted ? make_quoted(name) : name); }
void set_phony_targets() { gd->phony = true; }

std::string make_quoted(const std::string& name) {
  std::string q;
  std::size_t slashes = 0;  // backslashes just before, doubled before a space as make reads them
  for (char c : name) {
    switch (c) {
      case ' ':
      case '\t':
        q.append(slashes, '\\');
        q += '\\';
        slashes = 0;
        break;
      case '#':
        q += '\\';
        slashes = 0;
        break;
      case '$':
        q += '$';
        break;
      case '\\':
        ++slashes;
        break;
      default:
        slashes = 0;
        break;
    }
    q += c;
  }
  return q;
}

// Names are separated by one space; a name that would pass column 72 starts a new line after
// " \\" and a space, as gcc breaks its rules.
std::string make_rule_text(const std::vector<std::string>& targets, const std::vector<std::string>& prerequisites,
                           std::size_t first_header, bool phony) {
  constexpr std::size_t kWidth = 72;
  std::string text;
  if (prerequisites.empty()) return text;
  std::size_t column = 0;
  auto name = [&](const std::string& n) {
    if (column) {
      if (column + n.size() > kWidth) {
        text += " \\\n";
        column = 0;
      }
      ++column;
      text += ' ';
    }
    column += n.size();
    text += n;
  };
  for (const std::string& t : targets) name(t);
  text += ':';
  ++column;
  for (const std::string& d : prerequisites) name(make_quoted(d));
  text += '\n';
  if (phony)
    for (std::size_t i = first_header; i < prerequisites.size(); ++i) text += make_quoted(prerequisites[i]) + ":\n";
  return text;
}
void set_main_name(const char* name) { gd->main_name = name; }
void set_error_limit(int limit) {
  gd->error_limit = limit;
  alert_set_limit(limit);
}

void out_flush() {
  if (gd && g_out.pos && g_out.pos != gd->out) {
    const std::size_t n = std::size_t(g_out.pos - gd->out);
    if (gd->rule == RuleMode::instead_of_text) {
      // -M: the text is made (the headers are read as for the text) but not written.
    } else if (gd->text_file.is_open()) {
      gd->text_file.write(gd->out, n);
    } else {
      std::fwrite(gd->out, 1, n, stdout);
    }
    g_out.pos = gd->out;
  }
}

void out_overflow(text_char c) {
  if (!gd || gd->no_output) return;
  if (!g_out.pos) {
    g_out.pos = gd->out;
    g_out.end = gd->out + kOutBytes;
  } else {
    out_flush();
  }
  *g_out.pos++ = static_cast<char>(c & 0xFF);
}

void out_text8(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out_put(static_cast<unsigned char>(s[i]));
}
void out_str(const char* s) { out_text8(s, std::strlen(s)); }

void write_line_marker() {
  DriverState& p = *gd;
  if (!p.no_output) {
    if (in_asm()) {
      out_str("\n#endasm");
      line_add(-1);
    }
    char num[24];
    std::snprintf(num, sizeof num, "\n# %d", static_cast<int>(current_line()));
    out_str(num);
    if (const text_char* name = current_file_display_name()) {
      if (!p.last_marker_name || tc_cmp(p.last_marker_name, name) != 0) {
        tc_free(p.last_marker_name);
        p.last_marker_name = tc_dup(name);
        out_str(" \"");
        for (const text_char* q = name; *q; ++q) out_put(*q);
        out_put('"');
      }
    }
    if (in_asm()) {
      out_str("\n#asm");
      line_add(1);
    }
    out_put('\n');
  }
  p.marker_needed = false;
}

void defrin_reset() {
  reader_release_all();
  macros_reset();
  if (gd) tc_free(gd->last_marker_name);
  reader_reset();
  directives_reset();
  ifexpr_reset();
  options_reset();
  alert_set_output(nullptr);
  delete gd;
  gd = nullptr;
  g_out = OutBuffer{};
}

// Every file is put in place only when all of it was written; a write that failed ends the
// run with 413 (through program_exit again, which then only removes the temporaries), and
// the old file stays.
void defrin_finish(int status) {
  if (!gd || gd->finished) return;
  gd->finished = true;
  DriverState& p = *gd;
  out_flush();
  // Messages about the other outputs go where diagnostics went before -E.
  if (p.diag_file.is_open() && !diagnostics_file_done(p.diag_file)) write_failed(p.diag_file);
  // The -L list is written also after a fatal message.
  if (p.dep_out) write_dependency_list();
  if (p.list_file.is_open() && !p.list_file.commit()) write_failed(p.list_file);
  if (p.completed && p.rule != RuleMode::none) write_rule();
  // A run cut short keeps the previous output file; a finished one replaces it.
  if (p.text_file.is_open()) {
    if (!p.completed)
      p.text_file.abandon();
    else if (!p.text_file.commit())
      write_failed(p.text_file);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) alert_fatal(MSG_WRITE_FAILED, "standard output");
  (void)status;
}

namespace {
// A named output that is the input itself would destroy it: refused before anything is
// written.
void refuse_if_input(const char* what, const std::string& name, const char* input) {
  if (input && !name.empty() && same_file(name, input)) alert_fatal(MSG_OUTPUT_IS_INPUT, what, name);
}

// The -E file is appended to, and put in place at the end of the run like every other output.
void open_diagnostics(const char* name) {
  if (!diagnostics_to_file(gd->diag_file, name)) alert_fatal(MSG_CANT_OPEN, "diagnostics", name);
}

// Opens the named outputs, then the input; returns the input stream.
std::FILE* open_files(const char* input, const char* output) {
  DriverState& p = *gd;
  const std::string rule_name = p.rule == RuleMode::none ? std::string() : rule_file_name(output);
  const char* const text_name = p.rule == RuleMode::instead_of_text ? nullptr : output;
  refuse_if_input("output", text_name ? text_name : "", input);
  refuse_if_input("dependency", p.dep_name_given ? p.dep_name : "", input);
  refuse_if_input("dependency", rule_name, input);
  if (const char* diagnostics = diagnostics_file()) {
    refuse_if_input("diagnostics", diagnostics, input);
    open_diagnostics(diagnostics);
  }
  if (text_name && !p.text_file.open(text_name, false)) {
    errno = p.text_file.error();
    alert_fatal(MSG_CANT_OPEN, "output", text_name);
  }
  if (!rule_name.empty() && !p.rule_out.open(rule_name, false)) {
    errno = p.rule_out.error();
    alert_fatal(MSG_CANT_CREATE, "dependency", rule_name);
  }
  std::FILE* in = stdin;
  if (input) {
    in = open_input(input, false);
    if (!in) alert_fatal(MSG_CANT_OPEN, "input", input);
  }
  // A -L file that cannot be written is refused like the output, not left to standard output.
  if (p.dep_name_given) {
    if (!p.list_file.open(p.dep_name, false)) {
      errno = p.list_file.error();
      alert_fatal(MSG_CANT_OPEN, "dependency", p.dep_name);
    }
    p.dep_out = p.list_file.stream();
  }
  return in;
}
}  // namespace

[[noreturn]] void defrin_run(int argc, char** argv, const RunHooks& hooks) {
  defrin_reset();
  gd = new DriverState;
  DriverState& p = *gd;
  alert_set_component("preprocessor");
  alert_set_formats("%f: %l: (%n) %s (error)", "%f: %l: (%n) %s (warning)", "%f: %l: %s");
  reader_install_hooks();
  // --help and --version answer before any word is read from standard input.
  startup(argc, argv, program_info());
  if (char** words = startup_args(argc, argv, "defrin", true); words != argv) argv = g_read_args = words;
  install_predefined();
  std::vector<const char*> files;
  for (int i = 1; i < argc && argv[i]; ++i) {
    const char* a = argv[i];
    if (a[0] == '-' && a[1] != 0)
      i += handle_option(a, i + 1 < argc ? argv[i + 1] : nullptr);
    else
      files.push_back(a);
  }
  finish_options();
  if (options_usage_error()) alert_fatal(MSG_PP_USAGE);
  if (files.size() > 2) alert_fatal(MSG_PP_TOO_MANY_FILES);
  const char* input = files.empty() || std::strcmp(files[0], "-") == 0 ? nullptr : files[0];
  const char* output = files.size() == 2 && std::strcmp(files[1], "-") != 0 ? files[1] : nullptr;
  if (input) p.input_name = input;
  set_includes_refused(hooks.no_includes);
  std::FILE* in = open_files(hooks.input ? nullptr : input, output);
  if (hooks.input) in = hooks.input;
  alert_set_limit(p.error_limit);
  if (!p.dep_out && (p.no_output || p.dep_name_given)) p.dep_out = stdout;
  if (p.main_name.empty()) p.main_name = input ? input : "";
  push_main_file(in, p.main_name.c_str());
  write_line_marker();
  main_loop();
}

}  // namespace defrin
