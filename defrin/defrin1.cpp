// The driver: start-up, the main loop that turns input lines into output lines with
// normalised white space and line markers, the buffered output, and the list of
// included files written at the end of every run.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/alert.h"
#include "common/getargs.h"
#include "common/msgno.h"
#include "common/osdep.h"
#include "common/program.h"
#include "defrin/defrin.h"

namespace defrin {

Shared* g_pp = nullptr;
char** g_read_args = nullptr;  // arguments read by getargs; -I directories point into them

namespace {
constexpr std::size_t kOutBytes = 1 << 16;
// Created by defrin_run beside Shared and kept until the next defrin_reset, so defrin_finish can
// still use it while the run is ending.
struct DriverState {
  char out[kOutBytes];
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

// A final ".h" is left out of the hash: "ab" and "ab.h" both give 97 * 4 + 98 = 486 and are told
// apart by include_equal.
std::uint32_t include_hash(const void* key) {
  const char* s = static_cast<const char*>(key);
  std::uint32_t h = 0;
  for (; *s; ++s) {
    if (std::strcmp(s, ".h") == 0) break;
    h = h * 4 + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*s)));
  }
  return h;
}
// 0 means equal, as with strcmp.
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
  Shared& p = *g_pp;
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
  // A target that exists but is not a regular file, such as a device, must not be replaced by a
  // rename; nullopt tells the caller to open it directly.
  if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) return std::nullopt;
  std::string dir(path_directory(target));
  return temp_file_name_in(dir.empty() ? std::string(".") : dir);
}

// The main loop; it ends the run through program_exit.
[[noreturn]] void main_loop() {
  Shared& p = *g_pp;
  for (;;) {
    // pending counts newlines read but not yet written, and lead counts the white space that opens
    // an asm line, where indentation is kept.
    int pending = 0, lead = 0;
    text_char c;
    for (;;) {
      c = read_char();
      if (char_class(c) == CL_SPACE) {
        if (p.in_asm) ++lead;
        continue;
      }
      if (c == '\n') {
        ++pending;
        lead = 0;
        continue;
      }
      if (c == '#') {
        // Comments are not passed through while a directive is read. The setting is worked out
        // again afterwards because the directive may have changed compiling.
        p.pass_comments = false;
        pending = directive(pending);
        p.pass_comments = p.keep_comments && p.compiling;
        lead = 0;
        continue;
      }
      if (c == 0) {
        if (pending > 0) out_put('\n');
        // Frame 0 is the base, so frame 1 is the outermost conditional still open.
        if (p.if_top > 0) alert_msg(MSG_PP_UNCLOSED_IF, p.if_stack[1].line);
        // Set before the error test, so output that reached the end of input replaces the old file
        // even when the status is 1.
        gd->completed = true;
        if (alert_failed()) program_exit(1);
        release_main_stream();
        program_exit(0);
      }
      if (!p.compiling) {
        if (c == '"' || c == '\'') unget_char();  // a quote opening the line is followed too
        skip_line();
        // A skipped line still counts as a newline, which keeps later output lines in step with
        // the source.
        ++pending;
        lead = 0;
        continue;
      }
      break;
    }
    InputStream* s = p.cur;
    // Up to four pending newlines are written as they are; from five on, a line marker stands in
    // for them.
    if ((p.marker_needed && s && s->file) || pending > 4) {
      write_line_marker();
    } else {
      for (int i = 0; i < pending; ++i) out_put('\n');
    }
    // The first character of the line was read only to classify it; the token loop below must read
    // it again.
    unget_char();
    for (int i = 0; i < lead; ++i) out_put(' ');
    // White space is remembered, not written: a run of it becomes one space before the next token,
    // and none is left at the end of a line.
    bool space = false;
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
      }
      c = expand_token(c);
      // Expansion may hand back a different character, so the class is taken again and the tests
      // for space and end of line are repeated.
      cls = char_class(c);
      if (cls == CL_SPACE) {
        space = true;
        continue;
      }
      if (c == '\n' || c == 0) break;
      if (cls == CL_LETTER) {
        const text_char* tb = p.token_buffer;
        while (*tb == MARK_NOEXPAND || *tb == MARK_SEPARATOR) ++tb;
        // The left operand of a paste must not be written yet; it goes to paste_tokens and the
        // loop reads on. Numbers and operators below follow the same rule.
        if (next_is_paste()) {
          paste_tokens(tb);
          continue;
        }
        for (; *tb; ++tb) out_put(*tb);
      } else if (cls == CL_DIGIT || cls == CL_DOT) {
        gd->number.clear();
        // The number is collected first, since whether a paste follows is known only after its
        // last character.
        scan_number(c, number_sink);
        if (cls == CL_DIGIT && next_is_paste()) {
          // paste_tokens takes 0-terminated text. It gets a copy, so refilling gd->number cannot
          // disturb the operand.
          gd->number.push_back(0);
          std::vector<text_char> left(gd->number);
          paste_tokens(left.data());
          continue;
        }
        for (text_char u : gd->number) out_put(u);
      } else if (cls == CL_QUOTE) {
        scan_string(c, out_put);
      } else {
        if (may_paste(cls) && next_is_paste()) {
          const text_char left[2] = {c, 0};
          paste_tokens(left);
          continue;
        }
        out_put(c);
      }
    }
    if (c == '\n') {
      out_put('\n');
      // The line ended while macro or argument text was being read, so output and source lines may
      // differ; the next line read from a file gets a marker.
      if (p.cur && !p.cur->file) p.marker_needed = true;
    }
  }
}
}  // namespace

OutBuffer g_out;

void out_flush() {
  if (gd && g_out.pos && g_out.pos != gd->out) {
    std::fwrite(gd->out, 1, std::size_t(g_out.pos - gd->out), stdout);
    g_out.pos = gd->out;
  }
}

// Reached when pos is not below end, which includes the first unit of a run, as both start out
// null. That call attaches the buffer; later ones empty it and store the unit at its start. With
// no_output the pointers stay null, so each unit comes here and is dropped.
void out_overflow(text_char c) {
  if (!gd || g_pp->no_output) return;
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
  Shared& p = *g_pp;
  if (!p.no_output) {
    if (p.in_asm) {
      out_str("\n#endasm");
      line_add(-1);
    }
    char num[24];
    std::snprintf(num, sizeof num, "\n# %d", static_cast<int>(p.line));
    out_str(num);
    InputStream* s = p.cur;
    if (s && s->file) {
      const text_char* name = file_display_name(s);
      if (!p.last_marker_name || tc_cmp(p.last_marker_name, name) != 0) {
        tc_free(p.last_marker_name);
        p.last_marker_name = tc_dup(name);
        out_str(" \"");
        for (const text_char* q = name; *q; ++q) out_put(*q);
        out_put('"');
      }
    }
    if (p.in_asm) {
      out_str("\n#asm");
      line_add(1);
    }
    out_put('\n');
  }
  p.marker_needed = false;
}

void defrin_reset() {
  if (g_pp) {
    Shared& p = *g_pp;
    // Streams point to macro entries and are reached through g_pp, so they go before both.
    reader_release_all();
    for (auto*& head : p.macro_table) {
      while (MacroEntry* m = head) {
        head = m->next;
        std::free(m->value);
        std::free(m->name);
        delete m;
      }
    }
    release_deferred();
    if (p.include_set) {
      // The set's keys are heap copies and are freed here, before the table itself.
      hash_for_each(p.include_set, nullptr, [](void*, const void* key, void*) {
        std::free(const_cast<void*>(key));
        return 0;
      });
      hash_delete(p.include_set);
    }
    tc_free(p.last_marker_name);
    std::free(p.token_buffer);
    delete g_pp;
    g_pp = nullptr;
  }
  reader_reset();
  delete gd;
  gd = nullptr;
  g_out = OutBuffer{};
}

// Ends the output once: a second call, or one before defrin_run has built its state, does nothing.
// Buffered text is flushed before the dependency list because both may go to standard output.
void defrin_finish(int status) {
  if (!g_pp || !gd || gd->finished) return;
  gd->finished = true;
  Shared& p = *g_pp;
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
    // Closing first puts the last buffered bytes into the temporary before it is renamed.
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
    // Recorded only after the reopen worked, so defrin_finish does not try to rename a file that
    // was not opened.
    gd->output_temp = temp;
    gd->output_target = name;
    return true;
  }
  return std::freopen(name, "w", stdout) != nullptr;
}
}  // namespace

// Needs the state made by defrin_run, since the temporary's name is kept in gd for the rename in
// defrin_finish.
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

[[noreturn]] void defrin_run(int argc, char** argv, const RunHooks& hooks) {
  defrin_reset();
  g_pp = new Shared;
  gd = new DriverState;
  Shared& p = *g_pp;
  alert_set_component("preprocessor");
  alert_set_formats("%f: %l: (%n) %s (error)", "%f: %l: (%n) %s (warning)", "%f: %l: %s");
  reader_install_hooks();
  if (argc <= 1) {
    argv = g_read_args = getargs("defrin");
    argc = getargs_argc;
  } else if (argc == 2 && argv[1][0] == '@') {
    // The command file becomes standard input for getargs to read; a named input file reopens the
    // stream again further down.
    if (!std::freopen(argv[1] + 1, "r", stdin)) alert_msg(MSG_CANT_OPEN, "command", argv[1] + 1);
    argv = g_read_args = getargs("defrin");
    argc = getargs_argc;
  }
  {
    std::string t = host_ctime(std::time(nullptr));
    if (t.size() >= 24) {
      // In ctime's layout month and day fill positions 4 to 10 with a trailing space, the time 11
      // to 18 and the year 20 to 23, so date_text has 11 characters.
      p.date_text = t.substr(4, 7) + t.substr(20, 4);
      p.time_text = t.substr(11, 8);
    }
  }
  install_predefined();
  std::vector<const char*> files;
  for (int i = 1; i < argc && argv[i]; ++i) {
    const char* a = argv[i];
    // A lone "-" is a file name, standing for standard input or output.
    if (a[0] == '-' && a[1] != 0)
      handle_option(a);
    else
      files.push_back(a);
  }
  finish_options();
  // Must follow finish_options, which settles id_length; the extra unit holds the terminating 0.
  p.token_buffer = static_cast<text_char*>(pp_alloc((p.id_length + 1) * sizeof(text_char)));
  p.token_buffer[0] = 0;
  if (files.size() > 2) {
    alert_msg(MSG_PP_TOO_MANY_FILES);
    program_exit(1);
  }
  if (files.size() == 2 && std::strcmp(files[1], "-") != 0) {
    if (!open_output(files[1])) alert_msg(MSG_CANT_OPEN, "output", files[1]);
  }
  const char* input = files.empty() ? "-" : files[0];
  std::FILE* in = hooks.input ? hooks.input : stdin;
  p.no_includes = hooks.no_includes;
  if (!hooks.input && std::strcmp(input, "-") != 0) {
    if (!std::freopen(input, "r", stdin)) alert_msg(MSG_CANT_OPEN, "input", input);
  }
  alert_set_limit(p.error_limit);
  // The list goes to standard output when no file was opened for it and either normal output is
  // off or a list name was given.
  if (!p.dep_out && (p.no_output || p.dep_name_given)) p.dep_out = stdout;
  p.include_set = hash_create(237, include_hash, include_equal);
  if (p.main_name.empty()) p.main_name = std::strcmp(input, "-") == 0 ? "" : input;
  InputStream* s = push_file(in, p.main_name.c_str());
  s->is_main = true;
  p.main_stream = s;
  write_line_marker();
  main_loop();
}

}  // namespace defrin
