// The reader: a stack of input streams (files read a line at a time, macro texts,
// arguments and pushed-back texts) delivered unit by unit with trigraphs, splices and
// comments resolved; the small scanners built on it; and the diagnostics hooks that
// tell the diagnostics module where the reader stands.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/alert.h"
#include "common/msgno.h"
#include "common/program.h"
#include "defrin/defrin.h"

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
// These units need a decision in a file line: 0 ends the buffer, a newline counts lines, 0x0B and
// 0x0C turn into spaces, 0x0D is dropped, and the slash, question mark and backslash may begin a
// comment, a trigraph or a splice.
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
// R writes out eight neighbouring entries, so its 32 uses with steps of 8 give the 256 values.
const bool kPlainUnit[256] = {
#define R(b) kPlain.v[b], kPlain.v[b + 1], kPlain.v[b + 2], kPlain.v[b + 3], kPlain.v[b + 4], \
             kPlain.v[b + 5], kPlain.v[b + 6], kPlain.v[b + 7]
    R(0),   R(8),   R(16),  R(24),  R(32),  R(40),  R(48),  R(56),  R(64),  R(72),  R(80),
    R(88),  R(96),  R(104), R(112), R(120), R(128), R(136), R(144), R(152), R(160), R(168),
    R(176), R(184), R(192), R(200), R(208), R(216), R(224), R(232), R(240), R(248),
#undef R
};

// ---- text_char strings ----
std::size_t tc_len(const text_char* s) {
  const text_char* p = s;
  while (*p) ++p;
  return std::size_t(p - s);
}
// Returns the start of the copy, not its end, which is why expand_macro adds the length itself to
// reach the next free unit.
text_char* tc_copy(text_char* dst, const text_char* src) {
  text_char* d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}
// Compares unit by unit and gives -1, 0 or 1. The macro chains are sorted by this order, so a
// change here must suit both find_entry and install_macro.
int tc_cmp(const text_char* a, const text_char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (*a == 0) return 0;
  }
}
text_char* tc_dup_n(const text_char* s, std::size_t n) {
  auto* d = static_cast<text_char*>(pp_alloc((n + 1) * sizeof(text_char)));
  std::memcpy(d, s, n * sizeof(text_char));
  d[n] = 0;
  return d;
}
text_char* tc_dup(const text_char* s) { return tc_dup_n(s, tc_len(s)); }
int tc_cmp8(const text_char* a, const char* b) {
  for (;; ++a, ++b) {
    text_char bc = static_cast<unsigned char>(*b);
    if (*a != bc) return *a < bc ? -1 : 1;
    if (*a == 0) return 0;
  }
}
// The terminator is not searched, so looking for 0 gives null, unlike strchr.
const text_char* tc_chr(const text_char* s, text_char c) {
  for (; *s; ++s)
    if (*s == c) return s;
  return nullptr;
}
const text_char* tc_rchr(const text_char* s, text_char c) {
  const text_char* r = nullptr;
  for (; *s; ++s)
    if (*s == c) r = s;
  return r;
}
text_char* tc_from8(const char* s) {
  std::size_t n = std::strlen(s);
  auto* d = static_cast<text_char*>(pp_alloc((n + 1) * sizeof(text_char)));
  // The cast to unsigned char keeps bytes from 0x80 upwards positive; a signed char would widen to
  // 0xFF80 and the like.
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(s[i]);
  d[n] = 0;
  return d;
}
std::string tc_to8(const text_char* s) {
  std::string r;
  if (!s) return r;
  // Keeps the low eight bits, so a unit such as 0x141 comes out as 0x41.
  for (; *s; ++s) r.push_back(static_cast<char>(*s & 0xFF));
  return r;
}
// Reads leading digits with no sign or blanks: 12a gives 12 and an empty text 0. The sum is
// unsigned, so a long number wraps instead of overflowing a signed value.
std::int32_t tc_atoi(const text_char* s) {
  std::uint32_t v = 0;
  for (; is_digit7(*s); ++s) v = v * 10 + (*s - '0');
  return static_cast<std::int32_t>(v);
}
void tc_free(const text_char* s) { std::free(const_cast<text_char*>(s)); }

void* pp_alloc(std::size_t size) {
  // malloc may return null for a size of 0, which would look like a failure, so at least one byte
  // is requested.
  void* p = std::malloc(size ? size : 1);
  if (!p) {
    alert_msg(MSG_NO_TABLE_MEMORY, static_cast<unsigned>(size));
    program_exit(1);
  }
  return p;
}

// ---- streams ----
struct FileSource {
  std::FILE* f = nullptr;
  unsigned char* chunk = nullptr;
  // The bytes from pos up to len are read from the file but not yet handed to a line.
  std::size_t pos = 0, len = 0;
  bool eof = false;
};

namespace {
constexpr std::size_t kChunk = 1 << 16;
// A shared name recognised by its address: release_stream must not free it, so streams without a
// name point here rather than to an allocated empty string.
const text_char kEmptyName[1] = {0};

struct ReaderState {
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

// Created on first use; reader_reset deletes it, and a later call simply starts a new one.
ReaderState& rs() {
  if (!gr) gr = new ReaderState;
  return *gr;
}

text_char* alloc_text(std::size_t units) {
  // Only blocks of kLineUnits are recycled, and their old contents remain, so a caller has to
  // write a terminator before the buffer is read.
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
  // A recycled object keeps its address but gets a new serial number, and read_identifier compares
  // serials to learn whether a stream has ended.
  s->serial = ++g_pp->stream_serial;
  return s;
}

void release_stream(InputStream* s) {
  Shared& p = *g_pp;
  // The name is freed only if it is neither the shared empty one nor the macro's own. This test
  // reads the macro entry, so it has to come before release_deferred below, which may free that
  // entry.
  if (s->name && s->name != kEmptyName && (!s->macro || s->name != s->macro->name)) tc_free(s->name);
  tc_free(s->line_name);
  if (s->file) {
    std::free(s->file->chunk);
    delete s->file;
    free_text(s->buf, kLineUnits);
  } else {
    if (s->owned) free_text(s->owned, s->owned_units);
    std::free(s->args);
    // When the last text stream goes, the texts and entries kept back for such streams can be
    // released.
    if (--p.text_streams == 0) release_deferred();
  }
  rs().free_streams.push_back(s);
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
        fs->eof = true;
        break;
      }
    }
    const unsigned char* b = fs->chunk + fs->pos;
    // Limited both by the bytes left in the chunk and by the room left in the line, so a line may
    // be gathered from two chunks, and one that is too long arrives in pieces.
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
  // Nothing before the cursor belongs to this buffer, so there is no unit to overwrite.
  if (s->cur == s->buf) return;
  if (!s->file && !s->owns_text) {
    // The cursor is kept as an offset because the copy lies at another address.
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

text_char comment_or_slash();
}  // namespace

// The caller fills the buffer and sets text_len itself. With a capacity of 0 no buffer is
// attached, and the name, if there is one, is copied.
InputStream* push_stream(std::size_t capacity, const text_char* name) {
  Shared& p = *g_pp;
  InputStream* s = new_stream();
  s->name = (name && *name) ? tc_dup(name) : const_cast<text_char*>(kEmptyName);
  ++p.text_streams;
  if (capacity) {
    s->owned = alloc_text(capacity);
    s->owned_units = capacity;
    s->owns_text = true;
    s->buf = s->cur = s->owned;
    s->buf[0] = 0;
  }
  // The line number belongs to the stream being covered; read_char_slow restores it when the new
  // stream ends.
  if (p.cur) p.cur->saved_line = p.line;
  s->below = p.cur;
  p.cur = s;
  return s;
}

// The stream takes over the FILE, which read_char_slow closes at end of file unless this is the
// main stream. Line counting starts again at 1.
InputStream* push_file(std::FILE* f, const char* name) {
  Shared& p = *g_pp;
  InputStream* s = new_stream();
  s->name = tc_from8(name);
  s->file = new FileSource;
  s->file->f = f;
  s->file->chunk = static_cast<unsigned char*>(pp_alloc(kChunk));
  s->buf = s->cur = alloc_text(kLineUnits);
  s->buf[0] = 0;
  if (p.cur) p.cur->saved_line = p.line;
  s->below = p.cur;
  p.cur = s;
  p.line = 1;
  p.marker_needed = true;
  return s;
}

// Copies the text, so the caller may free or reuse its own at once.
InputStream* push_text(const text_char* text) {
  Shared& p = *g_pp;
  std::size_t n = tc_len(text);
  InputStream* s = new_stream();
  s->name = const_cast<text_char*>(kEmptyName);
  s->owned = tc_dup_n(text, n);
  s->owns_text = true;
  s->text_len = static_cast<std::uint32_t>(n);
  s->buf = s->cur = s->owned;
  if (p.cur) p.cur->saved_line = p.line;
  s->below = p.cur;
  p.cur = s;
  ++p.text_streams;
  return s;
}

// Reads the text in place, so it must outlive the stream. Macro values do, because counting the
// stream in text_streams makes their release wait.
InputStream* push_shared_text(text_char* text, std::uint32_t len) {
  Shared& p = *g_pp;
  InputStream* s = new_stream();
  s->name = const_cast<text_char*>(kEmptyName);
  s->buf = s->cur = text;
  s->text_len = len;
  if (p.cur) p.cur->saved_line = p.line;
  s->below = p.cur;
  p.cur = s;
  ++p.text_streams;
  return s;
}

// The main stream is taken off the stack at its end but not released there, so it has to be freed
// here. Its FILE is not closed by this function.
void release_main_stream() {
  Shared& p = *g_pp;
  if (!p.main_stream) return;
  InputStream* s = p.main_stream;
  p.main_stream = nullptr;
  if (p.cur == s) p.cur = s->below;
  s->is_main = false;
  release_stream(s);
}

void reader_release_all() {
  Shared& p = *g_pp;
  while (InputStream* s = p.cur) {
    p.cur = s->below;
    if (s->file && s->file->f && s != p.main_stream) std::fclose(s->file->f);
    if (s == p.main_stream) p.main_stream = nullptr;
    s->is_main = false;
    release_stream(s);
  }
  if (p.main_stream) release_main_stream();
}

InputStream* innermost_file() {
  for (InputStream* s = g_pp->cur; s; s = s->below)
    if (s->file) return s;
  return nullptr;
}

const text_char* file_display_name(const InputStream* s) { return s->line_name ? s->line_name : s->name; }

// Deletes the recycled streams and texts; streams still on the stack are not among them, so
// reader_release_all has to run first.
void reader_reset() {
  if (gr) {
    for (auto* s : gr->free_streams) delete s;
    for (auto* t : gr->free_texts) std::free(t);
    std::free(gr->shown_name);
    delete gr;
    gr = nullptr;
  }
}

// Delivers the next unit, dropping finished streams and resolving parameter marks, trigraphs,
// comments and splices on the way. The loop starts over whenever a step yields no unit of its own;
// 0 means that the whole stack is used up.
text_char read_char_slow() {
  Shared& p = *g_pp;
  int ended_now = 0;
  for (;;) {
    InputStream* s = p.cur;
    if (!s) return 0;
    text_char c;
    bool at_end = false;
    if (!s->file) {
      if (s->end_seen) {
        at_end = true;
      } else {
        c = *s->cur;
        if (c == 0) {
          // The end of a replacement is first delivered as a separator, so its last token does not
          // run together with the text behind it. The next read finds end_seen set and drops the
          // stream.
          if (s->macro) {
            s->end_seen = true;  // the cursor stays on the 0, so unget only clears the flag
            c = MARK_SEPARATOR;
          } else {
            at_end = true;
          }
        } else {
          ++s->cur;
          // hold_params is set while a slash looks at its next unit. The mark is then returned as
          // it is, so that it can be put back and replaced on the regular read.
          if (is_param_mark(c) && !p.hold_params) {
            substitute_argument(c - MARK_PARAM);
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
          // Covers a last line without a line end and also a piece of a line that is too long for
          // the buffer.
          if (s->buf[n - 1] != '\n') alert_msg(MSG_PP_NO_NEWLINE);
          c = *s->cur;
        }
      }
      if (!at_end) ++s->cur;
    }
    if (at_end) {
      if (!s->file) {
        if (s->macro) {
          if (--s->macro->active < 0) alert_msg(MSG_PP_ACTIVITY_NEGATIVE, tc_to8(s->macro->name));
        }
        // Undoes the decrement made by substitute_argument, since reading now returns to the
        // replacement text of that macro.
        if (s->arg_of) ++s->arg_of->active;
        p.expansion_depth = std::max(0, p.expansion_depth - s->ended);
        // Only a replacement text ends an expansion; argument and pushed-back texts
        // never raised the depth, so they do not lower it either.
        if (s->macro) ++ended_now;
      } else {
        if (!s->is_main && s->file->f) std::fclose(s->file->f);
        s->file->f = nullptr;
        if (s->below) p.marker_needed = true;
      }
      p.cur = s->below;
      if (!s->is_main) release_stream(s);
      if (!p.cur) return 0;
      p.line = p.cur->saved_line;
      continue;
    }
    // Expansions that ended on the way to this unit are first noted on the stream below. They are
    // taken off the depth by a later unit that ends nothing, so a macro whose last token invokes
    // another still counts towards the limit of 1000.
    if (InputStream* b = s->below) {
      if (ended_now == 0) {
        if (b->ended) {
          p.expansion_depth = std::max(0, p.expansion_depth - b->ended);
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
    // Callers set in_string inside constants and comments, where a slash or backslash is to be
    // returned unchanged. Trigraphs have been replaced by then.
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
          // A splice joins two input lines into one, so the output line numbers need a new marker.
          p.marker_needed = true;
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
  Shared& p = *g_pp;
  // The next unit is wanted raw: a parameter mark must not push its argument yet, and a second
  // slash must not start another comment check.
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
  if (p.pass_comments) {
    out_put('/');
    out_put(n);
  }
  // The stream in which the comment was opened. Running on into another stream is reported, and
  // home then moves there, so the same change is not reported again.
  InputStream* home = p.cur;
  text_char prev = 0;
  for (;;) {
    // Ordinary units of a comment in a file line are passed over in one sweep.
    if (InputStream* s = p.cur; s == home && s->file && !p.pass_comments && (!s->below || s->below->ended == 0)) {
      // The sweep is left out when the stream below has ended expansions noted, because
      // read_char_slow has to take them off the depth. The newline, star, slash and 0 are not
      // above the slash, so greater units need one test.
      const text_char* q = s->cur;
      while (*q > '/' || (*q != 0 && *q != '\n' && *q != '*' && *q != '/')) ++q;
      if (q != s->cur) {
        s->cur = const_cast<text_char*>(q);
        // Stands for a unit that is neither star nor slash, so a star before the swept text cannot
        // pair up with a slash after it.
        prev = 'x';
      }
    }
    text_char c = read_char();
    if (c == 0) {
      p.in_string = false;
      alert_msg(MSG_PP_EOF_IN_COMMENT);
      return 0;
    }
    if (c != '*' && c != '/' && p.cur != home) {
      alert_msg(MSG_PP_COMMENT_STREAM);
      home = p.cur;
    }
    if (line_comment) {
      if (c == '\n') {
        p.in_string = false;
        return '\n';
      }
    } else {
      if (prev == '*' && c == '/') break;
      if (c == '\n' && !p.pass_comments) p.marker_needed = true;
    }
    if (p.pass_comments && !is_hidden_mark(c)) out_put(c);
    if (!line_comment && prev == '/' && c == '*') {
      alert_msg(MSG_PP_NESTED_COMMENT);
    }
    prev = c;
  }
  p.in_string = false;
  if (p.pass_comments) out_put('/');
  InputStream* s = p.cur;
  if (!s) return ' ';
  text_char next = s->end_seen ? 0 : *s->cur;
  // A blank or line end already follows, so the comment adds no second space.
  if (next == '\n' || char_class(next) == CL_SPACE) return read_char();
  // The caller may unget the returned space; the cursor would then stand on the closing slash, so
  // that slash has to be a space as well.
  overwrite_before_cursor(s);
  return ' ';
}
}  // namespace

// Steps back by one unit in the current stream, so it must follow the read directly, before
// another stream is pushed. Stepping back over a newline in a file also takes back the line count;
// at the start of a buffer nothing can be returned, which is reported.
void unget_char() {
  Shared& p = *g_pp;
  InputStream* s = p.cur;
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

// Line ends are not of class CL_SPACE, so the search stops at one and returns it.
text_char skip_spaces() {
  for (;;) {
    text_char c = read_char();
    if (c != MARK_SEPARATOR && char_class(c) != CL_SPACE) return c;
  }
}

// Skips to the end of the line. Quoted constants are followed (up to the end of their
// line, as the string scanner does), so "/*" inside one does not start a comment.
void skip_line() {
  Shared& p = *g_pp;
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
        // The unit after a backslash is passed over, so an escaped quote does not close the
        // constant.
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
  Shared& p = *g_pp;
  const InputStream* home = p.cur;
  MacroEntry* home_macro = home && !home->file ? home->macro : nullptr;
  // The serial is saved because the stream may be dropped, and its object reused, while the
  // identifier is read.
  const std::uint64_t home_serial = home ? home->serial : 0;
  text_char* tb = p.token_buffer;
  const unsigned limit = p.id_length;
  unsigned n = 0;
  tb[n++] = first;
  for (;;) {
    // A name that ends an argument must not grow into the text after that argument.
    if (at_argument_end()) break;
    text_char c = read_char();
    int cls = char_class(c);
    if (cls != CL_LETTER && cls != CL_DIGIT) {
      unget_char();
      break;
    }
    // Units beyond id_length are read but not stored, so long names are equal when their first
    // id_length units are.
    if (n < limit) tb[n++] = c;
  }
  tb[n] = 0;
  p.painted = nullptr;
  if (home_macro) {
    bool alive = false;
    for (const InputStream* s = p.cur; s && !alive; s = s->below) alive = s->serial == home_serial;
    // The name began in a replacement text that has ended by now, so its macro no longer counts as
    // active. Noting it here lets lookup_macro still refuse that macro.
    if (!alive) p.painted = home_macro;
  }
}

// On true the mark has been consumed; on false the reader stands where it was. At the end of an
// argument it does not look ahead, since the unit read would come from another stream and could
// not be put back there.
bool next_is_paste() {
  if (at_argument_end()) return false;
  text_char c = read_char();
  if (c == MARK_PASTE) return true;
  unget_char();
  return false;
}

// Passes the number to the sink and puts back the first unit that does not belong to it. A lone
// dot is delivered as just the dot.
void scan_number(text_char c, Sink sink) {
  Shared& p = *g_pp;
  int radix = 10;
  bool fraction = false, exponent = false;
  if (c == '.') {
    sink(c);
    c = read_char();
    if (!is_digit7(c)) {
      unget_char();
      return;
    }
    fraction = true;
  } else if (c == '0') {
    radix = 8;
    sink(c);
    c = read_char();
    if (c == 'x' || c == 'X') {
      radix = 16;
      sink(c);
      c = read_char();
    } else if (c == 'b' || c == 'B') {
      radix = 2;
      sink(c);
      c = read_char();
    }
  }
  for (;;) {
    if (radix != 16 && (c == 'e' || c == 'E')) {
      if (exponent) break;
      exponent = true;
      radix = 10;
    } else if (radix != 16 && c == '.') {
      if (fraction) break;
      fraction = true;
      // A dot or exponent turns a leading 0 from octal into decimal, as in 0.5.
      radix = 10;
    } else if (c == '+' || c == '-') {
      break;
    } else if (is_digit7(c) || (radix == 16 && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) ||
               c == MARK_SEPARATOR) {
    } else if (p.in_asm && is_alnum7(c)) {
    } else {
      break;
    }
    sink(c);
    c = read_char();
  }
  if (fraction || exponent) {
    if (c == 'l' || c == 'L') {
      sink(c);
      c = read_char();
    }
  } else {
    // U and L are accepted once each in either case and order, so 10UL and 10lu are read whole.
    bool u = false, l = false;
    for (;;) {
      if (!u && (c == 'u' || c == 'U')) {
        u = true;
      } else if (!l && (c == 'l' || c == 'L')) {
        l = true;
      } else {
        break;
      }
      sink(c);
      c = read_char();
    }
  }
  unget_char();
}

// Returns 1 when the closing quote was found and passed on, and 0 otherwise; a line end is put
// back, so the caller meets it next.
int scan_string(text_char q, Sink sink) {
  Shared& p = *g_pp;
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

void work_reset() { g_pp->work_fill = 0; }
void work_put(text_char c) {
  Shared& p = *g_pp;
  // The last unit is kept for the terminator. Further units are reported and dropped, so the text
  // is cut but stays within the buffer.
  if (p.work_fill >= kWorkUnits - 1) {
    p.work_buffer[kWorkUnits - 1] = 0;
    alert_msg(MSG_PP_WORK_BUFFER_FULL, tc_to8(p.work_buffer));
    return;
  }
  p.work_buffer[p.work_fill++] = c;
}
void work_end() { g_pp->work_buffer[std::min(g_pp->work_fill, kWorkUnits - 1)] = 0; }

// ---- diagnostics hooks ----
namespace {
// The diagnostics module receives addresses of these fields rather than values, so they are kept
// in the reader state and not in locals.
void position_hook() {
  Shared& p = *g_pp;
  ReaderState& r = rs();
  InputStream* s = p.cur;
  if (!s) {
    alert_position16(nullptr, nullptr, nullptr, nullptr);
    return;
  }
  r.pos_name = s->name;
  r.pos_line = static_cast<unsigned>(p.line);
  r.pos_start = s->buf;
  // A text stream shows no column and no source line.
  r.pos_read = s->file ? s->cur : s->buf;
  alert_position16(&r.pos_name, &r.pos_line, &r.pos_start, &r.pos_read);
}
}  // namespace

void echo_source_line() {
  Shared& p = *g_pp;
  ReaderState& r = rs();
  InputStream* s = p.cur;
  if (!s || !s->file || p.line_shown) return;
  // The file name is printed when it differs from the one shown last, and a copy is kept because
  // the stream may be released in between.
  if (!r.shown_name || tc_cmp(r.shown_name, s->name) != 0) {
    std::string n;
    for (const text_char* q = s->name; *q; ++q)
      if (!is_hidden_mark(*q)) n.push_back(static_cast<char>(*q & 0xFF));
    std::fprintf(stderr, "%s:\n", n.c_str());
    std::free(r.shown_name);
    r.shown_name = tc_dup(s->name);
  }
  std::string text = tc_to8(s->buf);
  std::fprintf(stderr, "%6d:\t%s", static_cast<int>(p.line), text.c_str());
  // Several messages for one line show it once; the flag is cleared when the next line is read.
  p.line_shown = true;
}

void reader_install_hooks() {
  alert_before(position_hook);
  alert_caret(echo_source_line);
}

}  // namespace defrin
