// Directives: recognition by dispatch value, the conditional stack, #include with its
// search order, and the directives the compiler proper must see (#pragma, #asm,
// #endasm, line markers after #line).
#include "defrin/directives.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/alert.h"
#include "common/msgno.h"
#include "common/osdep.h"
#include "defrin/driver.h"
#include "defrin/ifexpr.h"
#include "defrin/macros.h"
#include "defrin/reader.h"

namespace defrin {

namespace {
constexpr int kMaxIncludeDirs = 255;
constexpr int kMaxIfFrames = 32;

struct IfFrame {
  std::uint8_t flags = 0;  // 1 enclosing text kept, 2 #else seen, 4 a branch taken
  std::int32_t line = 0;
};

struct DirectiveState {
  // Element 0 is the base and never represents a conditional.
  IfFrame if_stack[kMaxIfFrames] = {};
  int if_top = 0;  // index of the top frame
  bool compiling = true;
  bool in_asm = false;
  const char* include_dirs[kMaxIncludeDirs] = {};  // the option arguments themselves
  int include_dir_count = 0;
  bool no_includes = false;
};
DirectiveState gs;

enum class Dir {
  none, if_, endasm, endif, include, define, ifdef, pragma, ident, elif, asm_, undef, ifndef,
  assert_, line, error, else_, warning
};

struct Candidate {
  int value;
  const char* name;
  Dir dir;
};
// Dispatch value: the first character plus twice the third (0 for a two-letter name).
constexpr Candidate kDirectives[] = {
    {105, "if", Dir::if_},           {301, "endif", Dir::endif},     {303, "include", Dir::include},
    {304, "define", Dir::define},    {305, "ifdef", Dir::ifdef},     {306, "pragma", Dir::pragma},
    {307, "ident", Dir::ident},      {311, "elif", Dir::elif},       {315, "asm", Dir::asm_},
    {317, "undef", Dir::undef},      {325, "ifndef", Dir::ifndef},   {327, "assert", Dir::assert_},
    {328, "line", Dir::line},        {329, "error", Dir::error},     {331, "else", Dir::else_},
    {347, "warning", Dir::warning},
};

Dir recognise(const text_char* name) {
  std::size_t n = tc_len(name);
  if (n < 2) return Dir::none;
  int value = name[0] + 2 * name[2];
  for (const Candidate& c : kDirectives) {
    if (c.value != value) continue;
    if (c.dir == Dir::endif && n >= 4 && name[3] == 'a') return tc_cmp8(name, "endasm") == 0 ? Dir::endasm : Dir::none;
    return tc_cmp8(name, c.name) == 0 ? c.dir : Dir::none;
  }
  return Dir::none;
}

void end_of_line() {
  text_char c = skip_spaces();
  if (c == '\n' || c == 0) return;
  alert_msg(MSG_PP_EXTRA_TEXT);
  if (c == '"' || c == '\'') unget_char();  // skip_line follows the quoted constant
  skip_line();
}

void push_frame(std::uint8_t flags) {
  DirectiveState& p = gs;
  if (p.if_top == kMaxIfFrames - 1) {
    // No frame is stored past the stack: the run stops here.
    alert_fatal(MSG_PP_IF_NESTING);
  }
  ++p.if_top;
  p.if_stack[p.if_top].flags = flags;
  p.if_stack[p.if_top].line = current_line();
}

// Evaluates the condition of #if, #ifdef, #ifndef or #elif into the top frame.
void condition(Dir d) {
  DirectiveState& p = gs;
  p.if_stack[p.if_top].line = current_line();
  text_char c = skip_spaces();
  auto missing = [&]() {
    unget_char();
    alert_msg(MSG_PP_NO_CONDITION);
    skip_line();
    unget_char();
  };
  if (c == '\n' || c == 0) {
    missing();
    return;
  }
  bool holds;
  if (d == Dir::if_ || d == Dir::elif) {
    unget_char();
    holds = eval_expression() != 0;
  } else {
    if (char_class(c) != CL_LETTER) {
      missing();
      return;
    }
    bool found = lookup_macro(c) != nullptr;
    holds = d == Dir::ifdef ? found : !found;
  }
  if (holds) {
    p.compiling = true;
    p.if_stack[p.if_top].flags |= 4;
  } else {
    p.compiling = false;
  }
}

// Copies the line from `c` on into work_buffer and leaves the newline unread.
void rest_of_line(text_char c) {
  work_reset();
  while (c != '\n' && c != 0) {
    work_put(c);
    c = read_char();
  }
  unget_char();
  work_end();
}

// #pragma and #endasm: "#", the name, a space, then the rest of the line as read.
void pass_through(const text_char* name) {
  out_put('#');
  for (const text_char* q = name; *q; ++q) out_put(*q);
  out_put(' ');
  text_char c = read_char();
  while (c != '\n' && c != 0) {
    out_put(c);
    c = read_char();
  }
  unget_char();
}

// A directory is not a file to include, though some hosts let it be opened.
std::FILE* open_for_reading(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    errno = EISDIR;
    return nullptr;
  }
  return std::fopen(path.c_str(), "r");
}

// The reason given when no candidate opens: a missing file says least, so the first other
// reason wins (a directory, a file that may not be read); no candidate at all is a missing file.
void keep_reason(int& reason, int err) {
  if (reason == 0 || (reason == ENOENT && err != 0)) reason = err;
}

bool open_include(const std::string& path, int& reason) {
  if (gs.no_includes) {
    keep_reason(reason, ENOENT);
    return false;
  }
  if (output_off() && include_listed(path.c_str())) return true;
  std::FILE* f = open_for_reading(path);
  if (!f) {
    keep_reason(reason, errno);
    std::string lower = path;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    f = lower == path ? nullptr : open_for_reading(lower);
    if (!f) return false;
    alert_msg(MSG_PP_LOWER_CASE_NAME, path);
  }
  list_include(path);
  if (!find_file(path.c_str())) alert_msg(MSG_PP_CASE_DIFFERS, path);
  push_file(f, path.c_str());
  return true;
}

void include() {
  DirectiveState& p = gs;
  text_char c = expand_token(skip_spaces());
  while (c == MARK_SEPARATOR || char_class(c) == CL_SPACE) c = expand_token(skip_spaces());
  if (c != '<' && c != '"') {
    alert_msg(MSG_PP_INCLUDE_SYNTAX);
    return;
  }
  const text_char close = c == '<' ? '>' : '"';
  set_in_string(true);
  work_reset();
  for (;;) {
    text_char d = read_char();
    if (d == close || d == '\n' || d == 0) break;
    work_put(d);
  }
  work_end();
  set_in_string(false);
  // A name from a macro: when nothing but the ends of macro texts follows it, those texts
  // end now, so that their macros are defined and expandable inside the included file.
  while (reading_text()) {
    if (read_char() != MARK_SEPARATOR) {
      unget_char();
      break;
    }
  }
  const std::string name = tc_to8(work_text());
  int reason = 0;  // of the failed opens, for 141
  const bool rooted = !name.empty() && (name[0] == '/' || name[0] == '\\');
  if (close == '"') {
    std::string candidate = name;
    const bool drive = name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
    if (!rooted && !drive) {
      // The directory of the file that holds the directive, not of a macro text.
      if (const text_char* f = innermost_file_name()) {
        std::string from = tc_to8(f);
        const std::size_t cut = from.find_last_of("/\\");
        if (cut != std::string::npos) candidate = from.substr(0, cut + 1) + name;
      }
    }
    if (open_include(candidate, reason)) return;
  }
  for (int i = 0; i < p.include_dir_count; ++i) {
    const std::string dir = p.include_dirs[i];
    if (dir.size() + name.size() > 8190) {
      alert_msg(MSG_PP_PATH_TOO_LONG);
      continue;
    }
    std::string path;
    if (rooted)
      path = name;
    else if (!dir.empty() && is_path_sep(dir.back()))
      path = dir + name;
    else
      path = dir + kPathSep + name;
    if (open_include(path, reason)) return;
  }
  errno = reason ? reason : ENOENT;
  alert_msg(MSG_CANT_OPEN, "include", name);
}

// The rest of the line with its macros replaced, as #line takes it.
void expanded_rest_of_line() {
  work_reset();
  text_char c = skip_spaces();
  for (;;) {
    c = expand_token(c);
    if (c == '\n' || c == 0) break;
    if (c == MARK_SEPARATOR) {
    } else if (char_class(c) == CL_LETTER) {
      for (const text_char* q = token_buffer(); *q; ++q)
        if (!is_hidden_mark(*q)) work_put(*q);
    } else if (char_class(c) == CL_DIGIT) {
      scan_number(c, work_put);
    } else if (char_class(c) == CL_QUOTE) {
      scan_string(c, work_put);
    } else {
      work_put(c);
    }
    c = read_char();
  }
  unget_char();
  work_end();
}

void line_directive() {
  expanded_rest_of_line();
  const text_char* t = work_text();
  set_current_line(tc_atoi(t));
  line_add(-1);
  while (is_digit7(*t) || char_class(*t) == CL_SPACE) ++t;
  if (*t) {
    std::size_t n = tc_len(t);
    const text_char* from = t;
    if (*t == '"') {
      const text_char* last = tc_rchr(t + 1, '"');
      if (last) {
        from = t + 1;
        n = std::size_t(last - from);
      }
    }
    set_line_name(from, n);
  }
  request_marker();
}
}  // namespace

bool compiling() { return gs.compiling; }
int open_conditionals() { return gs.if_top; }
std::int32_t outermost_conditional_line() { return gs.if_stack[1].line; }
bool in_asm() { return gs.in_asm; }
bool add_include_dir(const char* dir) {
  if (gs.include_dir_count == kMaxIncludeDirs) return false;
  gs.include_dirs[gs.include_dir_count++] = dir;
  return true;
}
void set_includes_refused(bool refused) { gs.no_includes = refused; }
void directives_reset() { gs = DirectiveState{}; }

int directive(int pending) {
  DirectiveState& p = gs;
  text_char c = skip_spaces();
  if (c == '\n' || c == 0) return pending + 1;
  static const text_char kLine[] = {'l', 'i', 'n', 'e', 0};
  text_char name[256];
  if (is_digit7(c)) {
    unget_char();
    tc_copy(name, kLine);
  } else {
    read_identifier(c);
    tc_copy(name, token_buffer());
  }
  const Dir d = recognise(name);
  if (reading_text()) alert_msg(MSG_PP_DIRECTIVE_FROM_MACRO, tc_to8(name));
  if (!p.compiling) {
    if (d == Dir::if_ || d == Dir::ifdef || d == Dir::ifndef) {
      push_frame(0);
      skip_line();
      return pending + 1;
    }
    // Other names, known or not, are no directives in a skipped group.
    if (d != Dir::else_ && d != Dir::elif && d != Dir::endif) {
      skip_line();
      return pending + 1;
    }
  }
  if (!output_off() && pending > 0 &&
      (d == Dir::line || d == Dir::pragma || d == Dir::asm_ || d == Dir::endasm)) {
    out_put('\n');
    --pending;
  }
  IfFrame& top = p.if_stack[p.if_top];
  // Inside a skipped group the text after #else and #endif is not looked at.
  const bool nested_in_skipped = !p.compiling && p.if_top > 0 && !(top.flags & 1);
  // #elif and #else need an open #if whose #else has not been seen.
  const auto misplaced = [&] {
    if (p.if_top != 0 && !(top.flags & 2)) return false;
    alert_msg(p.if_top == 0 ? MSG_PP_NO_IF : MSG_PP_AFTER_ELSE, tc_to8(name));
    skip_line();
    return true;
  };
  switch (d) {
    case Dir::if_:
    case Dir::ifdef:
    case Dir::ifndef:
      push_frame(1);
      condition(d);
      break;
    case Dir::elif:
      if (misplaced()) return pending + 1;
      if (!((top.flags & 1) && !(top.flags & 4))) {
        p.compiling = false;
        skip_line();
        return pending + 1;
      }
      condition(d);
      break;
    case Dir::else_:
      if (misplaced()) return pending + 1;
      top.flags |= 2;
      if (top.flags & 1) p.compiling = !p.compiling && !(top.flags & 4);
      if (nested_in_skipped) {
        skip_line();
        return pending + 1;
      }
      break;
    case Dir::endif:
      if (p.if_top == 0) {
        alert_msg(MSG_PP_NO_IF, tc_to8(name));
        skip_line();
        return pending + 1;
      }
      if (!p.compiling && (top.flags & 1)) request_marker();
      p.compiling = (top.flags & 1) != 0;
      --p.if_top;
      if (nested_in_skipped) {
        skip_line();
        return pending + 1;
      }
      break;
    case Dir::define:
      read_define();
      break;
    case Dir::undef: {
      text_char u = skip_spaces();
      if (char_class(u) == CL_LETTER) {
        read_identifier(u);
        undefine_token();
      } else {
        unget_char();
        alert_msg(MSG_PP_UNDEF_SYNTAX);
      }
      break;
    }
    case Dir::include:
      include();
      return pending + 1;
    case Dir::line:
      line_directive();
      break;
    case Dir::error:
    case Dir::warning: {
      rest_of_line(skip_spaces());
      alert_msg(d == Dir::error ? MSG_PP_ERROR_DIRECTIVE : MSG_PP_WARNING_DIRECTIVE, tc_to8(work_text()));
      break;
    }
    case Dir::assert_:
      if (eval_expression() == 0) alert_msg(MSG_PP_ASSERT_FAILED);
      break;
    case Dir::pragma:
      pass_through(name);
      break;
    case Dir::ident:
      break;
    case Dir::asm_:
      if (p.in_asm) alert_msg(MSG_PP_ASM_INSIDE);
      write_line_marker();
      skip_line();
      out_str("#asm\n");
      p.in_asm = true;
      return 0;
    case Dir::endasm:
      if (!p.in_asm) alert_msg(MSG_PP_ENDASM_OUTSIDE);
      p.in_asm = false;
      pass_through(name);
      break;
    case Dir::none:
      alert_msg(MSG_PP_UNKNOWN_DIRECTIVE, tc_to8(name));
      break;
  }
  end_of_line();
  return pending + 1;
}

}  // namespace defrin
