// The reader: a stack of input streams (files read a line at a time, macro texts, arguments
// and pushed-back texts) delivered unit by unit with trigraphs, splices and comments
// resolved; the character classes and small scanners built on it; and the hooks that tell
// the diagnostics module where the reader stands.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "defrin/text16.h"

namespace defrin {

// Character classes; the operator classes are the #if operator codes.
enum : int {
  CL_NONE = 0, CL_DIGIT = 1, CL_LETTER = 2, CL_PLUS = 3, CL_MINUS = 4, CL_STAR = 5,
  CL_SLASH = 6, CL_PERCENT = 7, CL_AMP = 10, CL_BAR = 11, CL_CARET = 12, CL_EQUALS = 13,
  CL_LESS = 15, CL_GREATER = 18, CL_QUESTION = 21, CL_COLON = 22, CL_TILDE = 26, CL_NOT = 27,
  CL_OPEN = 28, CL_CLOSE = 29, CL_QUOTE = 65, CL_DOT = 66, CL_SPACE = 67, CL_BACKSLASH = 68,
  CL_END = 69
};
extern const std::uint8_t kClassTable[256];
inline int char_class(text_char c) {
  if (c < 256) return kClassTable[c];
  if (c == MARK_NOEXPAND) return CL_LETTER;
  if (c == MARK_PASTE) return CL_SPACE;
  return CL_NONE;
}
// Classes whose token may be the left operand of "##".
inline bool may_paste(int cls) {
  switch (cls) {
    case CL_DIGIT: case CL_LETTER: case CL_PLUS: case CL_MINUS: case CL_STAR: case CL_SLASH:
    case CL_PERCENT: case CL_AMP: case CL_BAR: case CL_CARET: case CL_LESS: case CL_GREATER:
    case CL_NOT: case CL_TILDE:
      return true;
    default:
      return false;
  }
}

struct MacroEntry;  // macros.h
struct FileSource;

// One input stream. Only the reader reads or changes these fields; the inline read_char
// below is the reason the layout is visible here.
struct InputStream {
  text_char* cur = nullptr;  // next unit
  text_char* buf = nullptr;  // start of the line buffer or text
  std::int32_t saved_line = 0;
  FileSource* file = nullptr;
  InputStream* below = nullptr;
  text_char* name = nullptr;       // owned unless name_borrowed
  MacroEntry* macro = nullptr;
  text_char** args = nullptr;      // argument copies, one per parameter (owned block)
  text_char* line_name = nullptr;  // set by #line, owned
  std::int32_t ended = 0;
  bool end_seen = false;
  bool owns_text = false;
  bool is_main = false;
  bool name_borrowed = false;  // name is the macro's own, not a copy
  MacroEntry* arg_of = nullptr;
  std::uint32_t text_len = 0;  // text streams: units before the terminating 0
  text_char* owned = nullptr;  // owned text block (text streams)
  std::size_t owned_units = 0;  // its capacity when it came from the pool, else 0
  std::uint32_t nargs = 0;      // entries of args
  std::uint64_t serial = 0;     // tells a stream from a later one in the same block
};

constexpr std::size_t kLineUnits = 8192;
constexpr std::size_t kWorkUnits = 8192;

namespace reader_detail {
// The top of the stream stack and the identifier read last, visible for the inline
// functions below only.
extern InputStream* g_cur;
extern text_char* g_token;
// Set whenever a stream is pushed or ends.
extern bool g_switched;
extern std::int32_t g_depth;            // expansion_depth
extern const MacroEntry* g_painted;     // see painted_macro
// Units that read_char returns as they stand, whatever the stream and state.
extern const bool kPlainUnit[256];
}  // namespace reader_detail

text_char read_char_slow();
inline text_char read_char() {
  InputStream* s = reader_detail::g_cur;
  if (s) {
    text_char c = *s->cur;
    if (c < 256 && reader_detail::kPlainUnit[c] && (!s->below || s->below->ended == 0)) {
      ++s->cur;
      return c;
    }
  }
  return read_char_slow();
}
void unget_char();
text_char skip_spaces();
void skip_line();
text_char read_past_marks();
void read_identifier(text_char first);
// The identifier read last (read_identifier, lookup_macro), 0-terminated.
inline text_char* token_buffer() { return reader_detail::g_token; }
// True when the current stream is an argument text whose units are all read: an identifier
// ends there, so that it is expanded while the argument is still being read.
inline bool at_argument_end() {
  InputStream* s = reader_detail::g_cur;
  return s && !s->file && s->arg_of && !s->end_seen && *s->cur == 0;
}
bool next_is_paste();
// Whether a stream was pushed or ended since the last call: two units read on either side
// of that may come from different texts.
inline bool take_stream_switch() {
  const bool s = reader_detail::g_switched;
  reader_detail::g_switched = false;
  return s;
}

// Where the reader stands.
inline bool input_left() { return reader_detail::g_cur != nullptr; }
inline bool reading_file() { return reader_detail::g_cur && reader_detail::g_cur->file; }
inline bool reading_text() { return reader_detail::g_cur && !reader_detail::g_cur->file; }
// An argument or pushed-back text: a stream with neither macro nor file.
inline bool reading_plain_text() {
  InputStream* s = reader_detail::g_cur;
  return s && !s->file && !s->macro;
}
// An argument text, read where its parameter stands.
inline bool reading_argument() {
  InputStream* s = reader_detail::g_cur;
  return s && !s->file && s->arg_of;
}
// The macro whose replacement lies right below the plain text being read, if any.
inline MacroEntry* macro_below_plain_text() {
  InputStream* s = reader_detail::g_cur;
  return s && !s->file && !s->macro && s->below ? s->below->macro : nullptr;
}

std::int32_t current_line();
void set_current_line(std::int32_t line);
// The line number wraps around like the 32-bit counter it is.
void line_add(int d);
// Inside a string, character constant or #include name: no comments, splices or marks.
void set_in_string(bool on);
// The significant length of identifiers; allocates the token buffer.
void set_id_length(unsigned length);
unsigned id_length();

InputStream* push_file(std::FILE* f, const char* name);
void push_main_file(std::FILE* f, const char* name);
void push_text(const text_char* s);
// A macro's replacement built in a pooled buffer of kLineUnits units: begin, fill, end.
text_char* begin_macro_text(MacroEntry* m, const text_char* name);
void end_macro_text(std::size_t units);
// A macro's replacement read in place (not copied); it must outlive the stream.
void push_macro_value(MacroEntry* m, const text_char* name, text_char* value, std::uint32_t len);
// Hands the copies of an invocation's arguments to the macro text just pushed.
void attach_arguments(text_char** args, std::uint32_t count);
void release_main_stream();
void reader_release_all();  // every stream on the stack, for a reset
// The innermost file: its own name, and the name that markers and __FILE__ show.
const text_char* innermost_file_name();
const text_char* innermost_display_name();
// The display name of the current stream when it is a file, else none.
const text_char* current_file_display_name();
void set_line_name(const text_char* name, std::size_t n);
// Live text streams; texts and entries are released only when none is left.
int live_text_streams();

// expansion_depth: raised by every expansion, lowered as their texts end.
inline int expansion_depth_enter() { return ++reader_detail::g_depth; }
inline void expansion_depth_reset() { reader_detail::g_depth = 0; }
// The macro whose text ended while the last identifier was read (its look-ahead ran past
// the end, through a comment): that identifier is the text's own last token.
inline const MacroEntry* painted_macro() { return reader_detail::g_painted; }

using Sink = void (*)(text_char c);
void scan_number(text_char c, Sink sink);
int scan_string(text_char q, Sink sink);

// work_buffer: 8192 units with a fill position.
void work_reset();
void work_put(text_char c);
void work_end();  // stores the terminating 0
const text_char* work_text();
std::size_t work_size();
void work_drop_last();

void reader_install_hooks();
void echo_source_line();
void reader_reset();

}  // namespace defrin
