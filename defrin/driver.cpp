// The driver: start-up, the main loop that turns input lines into output lines with
// normalised white space and line markers, the buffered output, and the list of
// included files written at the end of every run.
#include "defrin/driver.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/alert.h"
#include "common/getargs.h"
#include "common/hash.h"
#include "common/msgno.h"
#include "common/osdep.h"
#include "common/program.h"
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
  std::FILE* dep_out = nullptr;
  std::string dep_name;
  bool dep_name_given = false;
  bool make_style = false;
  bool make_head = false;
  HashTable* include_set = nullptr;
  int error_limit = 10;
  bool finished = false;
  bool completed = false;          // the main loop reached the end of input
  std::string output_target;       // the output file, written through a temporary
  std::optional<std::string> output_temp;
  std::string dep_target;
  std::optional<std::string> dep_temp;
  std::vector<text_char> number;   // a number token before it is written
};
DriverState* gd = nullptr;

void number_sink(text_char c) { gd->number.push_back(c); }

std::uint32_t include_hash(const void* key) {
  const char* s = static_cast<const char*>(key);
  std::uint32_t h = 0;
  for (; *s; ++s) {
    if (std::strcmp(s, ".h") == 0) break;
    h = h * 4 + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*s)));
  }
  return h;
}
int include_equal(const void* a, const void* b) {
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0 ? 0 : 1;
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

int write_dependency(void*, const void* key, void*) {
  DriverState& p = *gd;
  const char* path = static_cast<const char*>(key);
  std::FILE* f = p.dep_out;
  if (p.make_style && !p.make_head && p.dep_name_given) {
    std::size_t mi = p.main_name.rfind('.'), di = p.dep_name.rfind('.');
    if (mi != std::string::npos && di != std::string::npos) {
      std::fprintf(f, "%s %s.obj: %s.%s", p.dep_name.c_str(), p.dep_name.substr(0, di).c_str(),
                   p.main_name.substr(0, mi).c_str(), p.main_name.substr(mi + 1).c_str());
      write_prerequisite(f, path);
      p.make_head = true;
      return 0;
    }
    p.make_style = false;
    std::fprintf(f, "%s\n", path);
  } else if (p.make_style && p.make_head) {
    write_prerequisite(f, path);
  } else {
    std::fprintf(f, "%s\n", path);
  }
  return 0;
}

// Files are written through a temporary in their own directory and renamed into place,
// so an interrupted run never leaves a half-written file in place of the old one.
std::optional<std::string> temp_for(const std::string& target) {
  std::error_code ec;
  auto st = std::filesystem::status(target, ec);
  if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) return std::nullopt;
  std::string dir(path_directory(target));
  return temp_file_name_in(dir.empty() ? std::string(".") : dir);
}

std::FILE* open_dependency_file(const char* name) {
  std::optional<std::string> temp = temp_for(name);
  if (temp) {
    std::FILE* f = std::fopen(temp->c_str(), "w");
    if (f) {
      gd->dep_temp = temp;
      gd->dep_target = name;
    }
    return f;
  }
  return std::fopen(name, "w");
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
      if (boundary && glue.needs_space(c)) {
        out_put(' ');
        glue.reset();
      }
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
        if (cls == CL_DIGIT && next_is_paste()) {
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

bool include_listed(const char* path) { return hash_lookup(gd->include_set, path) != nullptr; }
void list_include(const std::string& path) {
  if (hash_lookup(gd->include_set, path.c_str())) return;
  char* key = static_cast<char*>(pp_alloc(path.size() + 1));
  std::memcpy(key, path.c_str(), path.size() + 1);
  hash_insert(gd->include_set, key, key);
}

void set_keep_comments() { gd->keep_comments = gd->pass_comments = true; }
void set_no_output() { gd->no_output = true; }
void set_dependency_file(const char* name, bool make_style) {
  if (make_style) gd->make_style = true;
  if (gd->dep_out && gd->dep_out != stdout) std::fclose(gd->dep_out);
  gd->dep_out = open_dependency_file(name);
  gd->dep_name = name;
  gd->dep_name_given = true;
}
void set_main_name(const char* name) { gd->main_name = name; }
void set_error_limit(int limit) {
  gd->error_limit = limit;
  alert_set_limit(limit);
}

void out_flush() {
  if (gd && g_out.pos && g_out.pos != gd->out) {
    std::fwrite(gd->out, 1, std::size_t(g_out.pos - gd->out), stdout);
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
  if (gd) {
    if (gd->include_set) {
      hash_for_each(gd->include_set, nullptr, [](void*, const void* key, void*) {
        std::free(const_cast<void*>(key));
        return 0;
      });
      hash_delete(gd->include_set);
    }
    tc_free(gd->last_marker_name);
  }
  reader_reset();
  directives_reset();
  ifexpr_reset();
  options_reset();
  delete gd;
  gd = nullptr;
  g_out = OutBuffer{};
}

void defrin_finish(int status) {
  if (!gd || gd->finished) return;
  gd->finished = true;
  DriverState& p = *gd;
  out_flush();
  if (p.dep_out && p.include_set) {
    hash_for_each(p.include_set, nullptr, write_dependency);
    std::fflush(p.dep_out);
  }
  if (p.dep_out && p.dep_out != stdout) {
    std::fclose(p.dep_out);
    p.dep_out = nullptr;
    if (gd->dep_temp) file_replace(gd->dep_temp->c_str(), gd->dep_target.c_str());
  }
  std::fflush(stdout);
  if (gd->output_temp) {
    std::fclose(stdout);
    // A run cut short keeps the previous output file; a finished one replaces it.
    if (gd->completed) file_replace(gd->output_temp->c_str(), gd->output_target.c_str());
  }
  (void)status;
}

namespace {
bool open_output(const char* name) {
  std::optional<std::string> temp = temp_for(name);
  if (temp) {
    if (!std::freopen(temp->c_str(), "w", stdout)) return false;
    gd->output_temp = temp;
    gd->output_target = name;
    return true;
  }
  return std::freopen(name, "w", stdout) != nullptr;
}
}  // namespace

[[noreturn]] void defrin_run(int argc, char** argv, const RunHooks& hooks) {
  defrin_reset();
  gd = new DriverState;
  DriverState& p = *gd;
  alert_set_component("preprocessor");
  alert_set_formats("%f: %l: (%n) %s (error)", "%f: %l: (%n) %s (warning)", "%f: %l: %s");
  reader_install_hooks();
  if (argc <= 1) {
    argv = g_read_args = getargs("defrin");
    argc = getargs_argc;
  } else if (argc == 2 && argv[1][0] == '@') {
    if (!std::freopen(argv[1] + 1, "r", stdin)) alert_msg(MSG_CANT_OPEN, "command", argv[1] + 1);
    argv = g_read_args = getargs("defrin");
    argc = getargs_argc;
  }
  install_predefined();
  std::vector<const char*> files;
  for (int i = 1; i < argc && argv[i]; ++i) {
    const char* a = argv[i];
    if (a[0] == '-' && a[1] != 0)
      handle_option(a);
    else
      files.push_back(a);
  }
  finish_options();
  if (files.size() > 2) {
    alert_msg(MSG_PP_TOO_MANY_FILES);
    program_exit(1);
  }
  if (files.size() == 2 && std::strcmp(files[1], "-") != 0) {
    if (!open_output(files[1])) alert_msg(MSG_CANT_OPEN, "output", files[1]);
  }
  const char* input = files.empty() ? "-" : files[0];
  std::FILE* in = hooks.input ? hooks.input : stdin;
  set_includes_refused(hooks.no_includes);
  if (!hooks.input && std::strcmp(input, "-") != 0) {
    if (!std::freopen(input, "r", stdin)) alert_msg(MSG_CANT_OPEN, "input", input);
  }
  alert_set_limit(p.error_limit);
  if (!p.dep_out && (p.no_output || p.dep_name_given)) p.dep_out = stdout;
  p.include_set = hash_create(237, include_hash, include_equal);
  if (p.main_name.empty()) p.main_name = std::strcmp(input, "-") == 0 ? "" : input;
  push_main_file(in, p.main_name.c_str());
  write_line_marker();
  main_loop();
}

}  // namespace defrin
