// The reader: streams are pushed on a stack and read unit by unit; at the end of each the
// reader returns to the one below. Files are read a line at a time into a buffer of 8192
// units; macro texts are copied once into their own block or read in place. The scanners
// for identifiers, numbers and quoted constants read at most one unit too far and push it
// back, which is all the push-back the design needs.
#include "defrin/reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/alert.h"
#include "common/msgno.h"
#include "common/program.h"
#include "defrin/directives.h"
#include "defrin/driver.h"
#include "defrin/macros.h"

namespace defrin {

// clang-format off
const std::uint8_t kClassTable[256] = {
  CL_END, 0, 0, 0, 0, 0, 0, 0, 0, CL_SPACE, 0, 0, 0, 0, 0, 0,
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, CL_LETTER, 0, CL_SPACE,
  CL_SPACE, CL_NOT, CL_QUOTE, 0, CL_LETTER, CL_PERCENT, CL_AMP, CL_QUOTE,
  CL_OPEN, CL_CLOSE, CL_STAR, CL_PLUS, 0, CL_MINUS, CL_DOT, CL_SLASH,
  CL_DIGIT, CL_DIGIT, CL_DIGIT, CL_DIGIT, CL_DIGIT, CL_DIGIT, CL_DIGIT, CL_DIGIT,
  CL_DIGIT, CL_DIGIT, CL_COLON, 0, CL_LESS, CL_EQUALS, CL_GREATER, CL_QUESTION,
  0, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER,
  CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER,
  CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER,
  CL_LETTER, CL_LETTER, CL_LETTER, 0, CL_BACKSLASH, 0, CL_CARET, CL_LETTER,
  0, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER,
  CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER,
  CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER, CL_LETTER,
  CL_LETTER, CL_LETTER, CL_LETTER, 0, CL_BAR, 0, CL_TILDE, 0,
};
// clang-format on

namespace {
constexpr bool plain_unit(unsigned c) {
  return !(c == 0 || c == '\n' || c == 0x0B || c == 0x0C || c == 0x0D || c == '/' || c == '?' ||
           c == '\\');
}
struct PlainTable {
  bool v[256];
  constexpr PlainTable() : v() {
    for (unsigned c = 0; c < 256; ++c) v[c] = plain_unit(c);
  }
};
constexpr PlainTable kPlain;
}  // namespace

namespace reader_detail {
InputStream* g_cur = nullptr;
text_char* g_token = nullptr;
bool g_switched = false;
std::int32_t g_depth = 0;
const MacroEntry* g_painted = nullptr;
const bool kPlainUnit[256] = {
#define R(b) kPlain.v[b], kPlain.v[b + 1], kPlain.v[b + 2], kPlain.v[b + 3], kPlain.v[b + 4], \
             kPlain.v[b + 5], kPlain.v[b + 6], kPlain.v[b + 7]
    R(0),   R(8),   R(16),  R(24),  R(32),  R(40),  R(48),  R(56),  R(64),  R(72),  R(80),
    R(88),  R(96),  R(104), R(112), R(120), R(128), R(136), R(144), R(152), R(160), R(168),
    R(176), R(184), R(192), R(200), R(208), R(216), R(224), R(232), R(240), R(248),
#undef R
};
}  // namespace reader_detail

using reader_detail::g_cur;

struct FileSource {
  std::FILE* f = nullptr;
  unsigned char* chunk = nullptr;
  std::size_t pos = 0, len = 0;
  bool eof = false;
};

namespace {
constexpr std::size_t kChunk = 1 << 16;
const text_char kEmptyName[1] = {0};

struct ReaderState {
  InputStream* main_stream = nullptr;
  std::int32_t line = 0;
  bool in_string = false;
  bool hold_params = false;
  bool backslash_lookahead = false;
  std::uint64_t stream_serial = 0;
  int text_streams = 0;  // live text streams
  unsigned id_length = 31;
  text_char work_buffer[kWorkUnits] = {};
  std::size_t work_fill = 0;
  bool line_shown = false;
  std::vector<InputStream*> free_streams;
  std::vector<text_char*> free_texts;  // kLineUnits blocks
  text_char* shown_name = nullptr;     // file whose name the source-line display wrote last
  // Position handed to the diagnostics module.
  const std::uint16_t* pos_name = nullptr;
  unsigned pos_line = 0;
  const std::uint16_t* pos_start = nullptr;
  const std::uint16_t* pos_read = nullptr;
};
ReaderState* gr = nullptr;

[[gnu::noinline]] void create_state() { gr = new ReaderState; }
inline ReaderState& rs() {
  if (!gr) [[unlikely]]
    create_state();
  return *gr;
}

text_char* alloc_text(std::size_t units) {
  if (units == kLineUnits && !rs().free_texts.empty()) {
    text_char* t = rs().free_texts.back();
    rs().free_texts.pop_back();
    return t;
  }
  return static_cast<text_char*>(pp_alloc(units * sizeof(text_char)));
}
void free_text(text_char* t, std::size_t units) {
  if (!t) return;
  if (units == kLineUnits && rs().free_texts.size() < 64) {
    rs().free_texts.push_back(t);
    return;
  }
  std::free(t);
}

InputStream* new_stream() {
  InputStream* s;
  if (!rs().free_streams.empty()) {
    s = rs().free_streams.back();
    rs().free_streams.pop_back();
    *s = InputStream{};
  } else {
    s = new InputStream;
  }
  s->serial = ++rs().stream_serial;
  return s;
}

// Puts a new stream on top of the stack; the line of the stream below is saved.
void link_stream(InputStream* s) {
  if (g_cur) g_cur->saved_line = rs().line;
  s->below = g_cur;
  g_cur = s;
  reader_detail::g_switched = true;
}

void release_stream(InputStream* s) {
  ReaderState& r = rs();
  if (s->name && s->name != kEmptyName && !s->name_borrowed) tc_free(s->name);
  tc_free(s->line_name);
  if (s->file) {
    std::free(s->file->chunk);
    delete s->file;
    free_text(s->buf, kLineUnits);
  } else {
    if (s->owned) free_text(s->owned, s->owned_units);
    std::free(s->args);
    if (--r.text_streams == 0) release_deferred();
  }
  r.free_streams.push_back(s);
}

// Reads the next line (at most 8191 bytes, newline included) into the stream's buffer,
// widening the bytes; NUL bytes are dropped. Returns the number of units, 0 at end of file.
std::size_t refill_line(InputStream* s) {
  FileSource* fs = s->file;
  text_char* out = s->buf;
  std::size_t n = 0;
  const std::size_t max = kLineUnits - 1;
  while (n < max) {
    if (fs->pos == fs->len) {
      if (fs->eof) break;
      fs->len = std::fread(fs->chunk, 1, kChunk, fs->f);
      fs->pos = 0;
      if (fs->len == 0) {
        // A failed read is not the end of the file: the rest of the input would be lost unseen.
        if (std::ferror(fs->f)) {
          const std::string name = s->name && *s->name ? tc_to8(s->name) : std::string("standard input");
          alert_fatal(MSG_READ_FAILED, name);
        }
        fs->eof = true;
        break;
      }
    }
    const unsigned char* b = fs->chunk + fs->pos;
    std::size_t avail = std::min(fs->len - fs->pos, max - n);
    const void* nl = std::memchr(b, '\n', avail);
    std::size_t take = nl ? std::size_t(static_cast<const unsigned char*>(nl) - b) + 1 : avail;
    for (std::size_t i = 0; i < take; ++i)
      if (b[i]) out[n++] = b[i];
    fs->pos += take;
    if (nl) break;
  }
  out[n] = 0;
  s->cur = s->buf;
  return n;
}

text_char trigraph(text_char c) {
  switch (c) {
    case '!': return '|';
    case '\'': return '^';
    case '(': return '[';
    case ')': return ']';
    case '-': return '~';
    case '/': return '\\';
    case '<': return '{';
    case '=': return '#';
    case '>': return '}';
    default: return 0;
  }
}

// The closing "/" of a comment becomes a space in place; a text read in place is
// copied first, so a shared macro value is never changed.
void overwrite_before_cursor(InputStream* s) {
  if (s->cur == s->buf) return;
  if (!s->file && !s->owns_text) {
    std::size_t off = std::size_t(s->cur - s->buf);
    text_char* copy = tc_dup_n(s->buf, s->text_len);
    s->buf = copy;
    s->cur = copy + off;
    s->owned = copy;
    s->owns_text = true;
    s->owned_units = 0;  // an exact-size block: released with free
  }
  s->cur[-1] = ' ';
}

// A text stream reading `text` in place.
InputStream* push_shared_text(text_char* text, std::uint32_t len) {
  InputStream* s = new_stream();
  s->name = const_cast<text_char*>(kEmptyName);
  s->buf = s->cur = text;
  s->text_len = len;
  link_stream(s);
  ++rs().text_streams;
  return s;
}

// MARK_PARAM + k in a macro text: the argument text is read in place, in the context of
// the replacement, so its macros are expanded as it is read.
void substitute_argument(InputStream* s, int k) {
  if (!s->macro || k >= macro_param_count(s->macro)) {
    alert_msg(MSG_PP_NO_SUCH_PARAM, k);
    if (!s->macro) return;
  }
  if (s->args && static_cast<std::uint32_t>(k) < s->nargs && s->args[k]) {
    text_char* a = s->args[k];
    MacroEntry* m = s->macro;
    InputStream* t = push_shared_text(a, static_cast<std::uint32_t>(tc_len(a)));
    t->arg_of = m;
    macro_argument_begins(m);
  }
}

text_char comment_or_slash();
}  // namespace

std::int32_t current_line() { return rs().line; }
void set_current_line(std::int32_t line) { rs().line = line; }
void line_add(int d) {
  rs().line = static_cast<std::int32_t>(static_cast<std::uint32_t>(rs().line) + static_cast<std::uint32_t>(d));
}
void set_in_string(bool on) { rs().in_string = on; }
void set_id_length(unsigned length) {
  rs().id_length = length;
  std::free(reader_detail::g_token);
  reader_detail::g_token = static_cast<text_char*>(pp_alloc((length + 1) * sizeof(text_char)));
  reader_detail::g_token[0] = 0;
}
unsigned id_length() { return rs().id_length; }
int live_text_streams() { return gr ? gr->text_streams : 0; }



InputStream* push_file(std::FILE* f, const char* name) {
  InputStream* s = new_stream();
  s->name = tc_from8(name);
  s->file = new FileSource;
  s->file->f = f;
  s->file->chunk = static_cast<unsigned char*>(pp_alloc(kChunk));
  s->buf = s->cur = alloc_text(kLineUnits);
  s->buf[0] = 0;
  link_stream(s);
  rs().line = 1;
  request_marker();
  return s;
}

void push_main_file(std::FILE* f, const char* name) {
  InputStream* s = push_file(f, name);
  s->is_main = true;
  rs().main_stream = s;
}

void push_text(const text_char* text) {
  std::size_t n = tc_len(text);
  InputStream* s = new_stream();
  s->name = const_cast<text_char*>(kEmptyName);
  s->owned = tc_dup_n(text, n);
  s->owns_text = true;
  s->text_len = static_cast<std::uint32_t>(n);
  s->buf = s->cur = s->owned;
  link_stream(s);
  ++rs().text_streams;
}

text_char* begin_macro_text(MacroEntry* m, const text_char* name) {
  InputStream* s = new_stream();
  s->owned = alloc_text(kLineUnits);
  s->owned_units = kLineUnits;
  s->owns_text = true;
  s->buf = s->cur = s->owned;
  s->buf[0] = 0;
  // Messages raised while the text is built name the macro.
  s->macro = m;
  s->name = const_cast<text_char*>(name);
  s->name_borrowed = true;
  link_stream(s);
  ++rs().text_streams;
  return s->buf;
}

void end_macro_text(std::size_t units) {
  g_cur->buf[units] = 0;
  g_cur->text_len = static_cast<std::uint32_t>(units);
}

void push_macro_value(MacroEntry* m, const text_char* name, text_char* value, std::uint32_t len) {
  InputStream* s = push_shared_text(value, len);
  s->macro = m;
  s->name = const_cast<text_char*>(name);
  s->name_borrowed = true;
}

void attach_arguments(text_char** args, std::uint32_t count) {
  g_cur->args = args;
  g_cur->nargs = count;
}

void release_main_stream() {
  ReaderState& r = rs();
  if (!r.main_stream) return;
  InputStream* s = r.main_stream;
  r.main_stream = nullptr;
  if (g_cur == s) g_cur = s->below;
  s->is_main = false;
  release_stream(s);
}

void reader_release_all() {
  if (!gr) return;
  ReaderState& r = *gr;
  while (InputStream* s = g_cur) {
    g_cur = s->below;
    if (s->file && s->file->f && s != r.main_stream) std::fclose(s->file->f);
    if (s == r.main_stream) r.main_stream = nullptr;
    s->is_main = false;
    release_stream(s);
  }
  if (r.main_stream) release_main_stream();
}

namespace {
InputStream* innermost_file() {
  for (InputStream* s = g_cur; s; s = s->below)
    if (s->file) return s;
  return nullptr;
}
const text_char* display_name(const InputStream* s) { return s->line_name ? s->line_name : s->name; }
}  // namespace

const text_char* innermost_file_name() {
  InputStream* f = innermost_file();
  return f ? f->name : nullptr;
}
const text_char* innermost_display_name() {
  InputStream* f = innermost_file();
  return f ? display_name(f) : nullptr;
}
const text_char* current_file_display_name() {
  return g_cur && g_cur->file ? display_name(g_cur) : nullptr;
}
void set_line_name(const text_char* name, std::size_t n) {
  if (InputStream* f = innermost_file()) {
    tc_free(f->line_name);
    f->line_name = tc_dup_n(name, n);
  }
}

void reader_reset() {
  reader_release_all();
  if (gr) {
    for (auto* s : gr->free_streams) delete s;
    for (auto* t : gr->free_texts) std::free(t);
    std::free(gr->shown_name);
    delete gr;
    gr = nullptr;
  }
  std::free(reader_detail::g_token);
  reader_detail::g_token = nullptr;
  g_cur = nullptr;
  reader_detail::g_depth = 0;
  reader_detail::g_painted = nullptr;
  reader_detail::g_switched = false;
}

text_char read_char_slow() {
  ReaderState& p = rs();
  int ended_now = 0;
  for (;;) {
    InputStream* s = g_cur;
    if (!s) return 0;
    text_char c;
    bool at_end = false;
    if (!s->file) {
      if (s->end_seen) {
        at_end = true;
      } else {
        c = *s->cur;
        if (c == 0) {
          if (s->macro) {
            s->end_seen = true;  // the cursor stays on the 0, so unget only clears the flag
            c = MARK_SEPARATOR;
          } else {
            at_end = true;
          }
        } else {
          ++s->cur;
          if (is_param_mark(c) && !p.hold_params) {
            substitute_argument(s, c - MARK_PARAM);
            continue;
          }
        }
      }
    } else {
      c = *s->cur;
      if (c == 0) {
        std::size_t n = refill_line(s);
        if (n == 0) {
          at_end = true;
        } else {
          s->end_seen = false;
          p.line_shown = false;
          if (s->buf[n - 1] != '\n') alert_msg(MSG_PP_NO_NEWLINE);
          c = *s->cur;
        }
      }
      if (!at_end) ++s->cur;
    }
    if (at_end) {
      if (!s->file) {
        if (s->macro) macro_text_ended(s->macro);
        if (s->arg_of) macro_argument_ended(s->arg_of);
        reader_detail::g_depth = std::max(0, reader_detail::g_depth - s->ended);
        // Only a replacement text ends an expansion; argument and pushed-back texts
        // never raised the depth, so they do not lower it either.
        if (s->macro) ++ended_now;
      } else {
        if (!s->is_main && s->file->f) std::fclose(s->file->f);
        s->file->f = nullptr;
        if (s->below) request_marker();
      }
      g_cur = s->below;
      reader_detail::g_switched = true;
      if (!s->is_main) release_stream(s);
      if (!g_cur) return 0;
      p.line = g_cur->saved_line;
      continue;
    }
    if (InputStream* b = s->below) {
      if (ended_now == 0) {
        if (b->ended) {
          reader_detail::g_depth = std::max(0, reader_detail::g_depth - b->ended);
          b->ended = 0;
        }
      } else {
        b->ended += ended_now;
      }
    }
    if (s->file) {
      if (c == '?' && s->cur[0] == '?') {
        if (text_char t = trigraph(s->cur[1])) {
          s->cur[1] = t;
          s->cur += 2;
          c = t;
        }
      }
      if (c == '\n') line_add(1);
    }
    if (p.in_string) return c;
    // The last unit of an argument or pushed-back text is not looked past: the look-ahead
    // would end that text, and the caller's push-back would then land in the stream below.
    if ((c == '/' || c == '\\') && !s->file && !s->macro && *s->cur == 0) return c;
    switch (c) {
      case '/':
        return comment_or_slash();
      case '\\': {
        // A backslash met while looking past another one is only asked whether it is a
        // newline, so it is returned at once: a run of backslashes never nests calls.
        if (p.backslash_lookahead) return '\\';
        p.backslash_lookahead = true;
        text_char n = read_char();
        p.backslash_lookahead = false;
        if (n == '\n') {
          request_marker();
          continue;
        }
        unget_char();
        return '\\';
      }
      case 0x0B:
      case 0x0C:
        return ' ';
      case 0x0D:
        continue;
      default:
        return c;
    }
  }
}

namespace {
text_char comment_or_slash() {
  ReaderState& p = rs();
  p.hold_params = true;
  p.in_string = true;
  text_char n = read_char();
  p.hold_params = false;
  if (n != '*' && n != '/') {
    p.in_string = false;
    unget_char();
    return '/';
  }
  const bool line_comment = n == '/';
  const bool pass = comments_passed();
  if (pass) {
    out_put('/');
    out_put(n);
  }
  InputStream* home = g_cur;
  text_char prev = 0;
  for (;;) {
    // Ordinary units of a comment in a file line are passed over in one sweep.
    if (InputStream* s = g_cur; s == home && s->file && !pass && (!s->below || s->below->ended == 0)) {
      const text_char* q = s->cur;
      while (*q > '/' || (*q != 0 && *q != '\n' && *q != '*' && *q != '/')) ++q;
      if (q != s->cur) {
        s->cur = const_cast<text_char*>(q);
        prev = 'x';
      }
    }
    text_char c = read_char();
    if (c == 0) {
      p.in_string = false;
      alert_msg(MSG_PP_EOF_IN_COMMENT);
      return 0;
    }
    if (c != '*' && c != '/' && g_cur != home) {
      alert_msg(MSG_PP_COMMENT_STREAM);
      home = g_cur;
    }
    if (line_comment) {
      if (c == '\n') {
        p.in_string = false;
        return '\n';
      }
    } else {
      if (prev == '*' && c == '/') break;
      if (c == '\n' && !pass) request_marker();
    }
    if (pass && !is_hidden_mark(c)) out_put(c);
    if (!line_comment && prev == '/' && c == '*') {
      alert_msg(MSG_PP_NESTED_COMMENT);
    }
    prev = c;
  }
  p.in_string = false;
  if (pass) out_put('/');
  InputStream* s = g_cur;
  if (!s) return ' ';
  text_char next = s->end_seen ? 0 : *s->cur;
  if (next == '\n' || char_class(next) == CL_SPACE) return read_char();
  overwrite_before_cursor(s);
  return ' ';
}
}  // namespace

void unget_char() {
  InputStream* s = g_cur;
  if (!s) return;
  if (!s->file && s->end_seen) {
    s->end_seen = false;
    return;
  }
  if (s->cur == s->buf) {
    alert_msg(MSG_PP_PUSHBACK);
    return;
  }
  --s->cur;
  if (s->file) {
    if (s->end_seen)
      s->end_seen = false;
    else if (*s->cur == '\n')
      line_add(-1);
  }
}

text_char skip_spaces() {
  for (;;) {
    text_char c = read_char();
    if (c != MARK_SEPARATOR && char_class(c) != CL_SPACE) return c;
  }
}

// Skips to the end of the line. Quoted constants are followed (up to the end of their
// line, as the string scanner does), so "/*" inside one does not start a comment.
void skip_line() {
  ReaderState& p = rs();
  for (;;) {
    text_char c = read_char();
    if (c == '\n' || c == 0) return;
    if (c == '"' || c == '\'') {
      p.in_string = true;
      for (;;) {
        text_char d = read_char();
        if (d == c) break;
        if (d == '\n' || d == 0) {
          p.in_string = false;
          return;
        }
        if (d == '\\') {
          d = read_char();
          if (d == 0) break;
        }
      }
      p.in_string = false;
    }
  }
}

text_char read_past_marks() {
  for (;;) {
    text_char c = read_char();
    if (c != MARK_PASTE && c != MARK_SEPARATOR) return c;
  }
}

void read_identifier(text_char first) {
  ReaderState& p = rs();
  const InputStream* home = g_cur;
  const MacroEntry* home_macro = home && !home->file ? home->macro : nullptr;
  const std::uint64_t home_serial = home ? home->serial : 0;
  text_char* tb = reader_detail::g_token;
  const unsigned limit = p.id_length;
  unsigned n = 0;
  tb[n++] = first;
  for (;;) {
    if (at_argument_end()) break;
    text_char c = read_char();
    int cls = char_class(c);
    if (cls != CL_LETTER && cls != CL_DIGIT) {
      unget_char();
      break;
    }
    if (n < limit) tb[n++] = c;
  }
  tb[n] = 0;
  reader_detail::g_painted = nullptr;
  if (home_macro) {
    bool alive = false;
    for (const InputStream* s = g_cur; s && !alive; s = s->below) alive = s->serial == home_serial;
    if (!alive) reader_detail::g_painted = home_macro;
  }
}

bool next_is_paste() {
  if (at_argument_end()) return false;
  text_char c = read_char();
  if (c == MARK_PASTE) return true;
  unget_char();
  return false;
}

// A preprocessing number: a digit, or "." and a digit, then any letters, digits, "_",
// "." and signs after "e" or "E". It ends where its text ends, as every token does.
void scan_number(text_char c, Sink sink) {
  if (c == '.') {
    sink(c);
    c = read_char();
    if (!is_digit7(c)) {
      unget_char();
      return;
    }
  }
  const InputStream* home = g_cur;
  for (;;) {
    sink(c);
    const bool exponent = c == 'e' || c == 'E';
    c = read_char();
    if (g_cur != home) break;
    if (exponent && (c == '+' || c == '-')) continue;
    if (c < 128 && (is_alnum7(c) || c == '_' || c == '$' || c == '.')) continue;
    break;
  }
  unget_char();
}

int scan_string(text_char q, Sink sink) {
  ReaderState& p = rs();
  p.in_string = true;
  sink(q);
  for (;;) {
    text_char c = read_char();
    if (c == q) {
      p.in_string = false;
      sink(q);
      return 1;
    }
    if (c == '\n' || c == 0) {
      p.in_string = false;
      unget_char();
      return 0;
    }
    sink(c);
    if (c == '\\') {
      c = read_char();
      if (c == 0) {
        p.in_string = false;
        return 0;
      }
      sink(c);
    }
  }
}

void work_reset() { rs().work_fill = 0; }
void work_put(text_char c) {
  ReaderState& p = rs();
  if (p.work_fill >= kWorkUnits - 1) {
    p.work_buffer[kWorkUnits - 1] = 0;
    alert_msg(MSG_PP_WORK_BUFFER_FULL, tc_to8(p.work_buffer));
    return;
  }
  p.work_buffer[p.work_fill++] = c;
}
void work_end() { rs().work_buffer[std::min(rs().work_fill, kWorkUnits - 1)] = 0; }
const text_char* work_text() { return rs().work_buffer; }
std::size_t work_size() { return rs().work_fill; }
void work_drop_last() {
  if (rs().work_fill > 0) --rs().work_fill;
}

// ---- diagnostics hooks ----
namespace {
void position_hook() {
  ReaderState& r = rs();
  InputStream* s = g_cur;
  if (!s) {
    alert_position16(nullptr, nullptr, nullptr, nullptr);
    return;
  }
  r.pos_name = s->name;
  r.pos_line = static_cast<unsigned>(r.line);
  r.pos_start = s->buf;
  // A text stream shows no column and no source line.
  r.pos_read = s->file ? s->cur : s->buf;
  alert_position16(&r.pos_name, &r.pos_line, &r.pos_start, &r.pos_read);
}
}  // namespace

void echo_source_line() {
  ReaderState& r = rs();
  InputStream* s = g_cur;
  if (!s || !s->file || r.line_shown) return;
  if (!r.shown_name || tc_cmp(r.shown_name, s->name) != 0) {
    std::string n;
    for (const text_char* q = s->name; *q; ++q)
      if (!is_hidden_mark(*q)) n.push_back(static_cast<char>(*q & 0xFF));
    std::fprintf(alert_output(), "%s:\n", n.c_str());
    std::free(r.shown_name);
    r.shown_name = tc_dup(s->name);
  }
  std::string text = tc_to8(s->buf);
  std::fprintf(alert_output(), "%6d:\t%s", static_cast<int>(r.line), text.c_str());
  r.line_shown = true;
}

void reader_install_hooks() {
  alert_before(position_hook);
  alert_caret(echo_source_line);
}

}  // namespace defrin
