// The preprocessor's shared declarations: 16-bit text with its marks, the input streams,
// the macro table, and the state the six modules share. defrin1 drives and writes,
// defrin2 carries out directives, defrin3 reads options, defrin4 defines and expands
// macros, defrin5 evaluates #if, defrin6 reads input and hooks the diagnostics.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/hash.h"

namespace defrin {

using text_char = std::uint16_t;

constexpr text_char MARK_STRINGIZE = 0x7F1C;
constexpr text_char MARK_NOEXPAND = 0x7F1D;
constexpr text_char MARK_PASTE = 0x7F1E;
constexpr text_char MARK_SEPARATOR = 0x7F1F;
constexpr text_char MARK_PARAM = 0x7F7F;  // + parameter number 0..32
inline bool is_param_mark(text_char c) { return c >= MARK_PARAM && c <= MARK_PARAM + 32; }
// The marks that never reach the output.
inline bool is_hidden_mark(text_char c) { return c >= MARK_NOEXPAND && c <= MARK_SEPARATOR; }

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
// The host's digit and letter tests, counting only values below 128.
inline bool is_digit7(text_char c) { return c >= '0' && c <= '9'; }
inline bool is_alnum7(text_char c) {
  return c < 128 && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

// text_char strings (0-terminated).
std::size_t tc_len(const text_char* s);
text_char* tc_copy(text_char* dst, const text_char* src);
int tc_cmp(const text_char* a, const text_char* b);
text_char* tc_dup(const text_char* s);
text_char* tc_dup_n(const text_char* s, std::size_t n);
int tc_cmp8(const text_char* a, const char* b);
const text_char* tc_chr(const text_char* s, text_char c);
const text_char* tc_rchr(const text_char* s, text_char c);
text_char* tc_from8(const char* s);  // heap copy, bytes widened
std::string tc_to8(const text_char* s);  // low bytes
std::int32_t tc_atoi(const text_char* s);
void tc_free(const text_char* s);

// Every block the preprocessor allocates for itself; exhaustion raises 294, which is fatal.
void* pp_alloc(std::size_t size);

struct MacroEntry {
  MacroEntry* next = nullptr;
  text_char* value = nullptr;  // stored replacement, or none
  std::int32_t hash = 0;
  std::int32_t params = -1;     // >= 0 function-like; -1 object-like; -2 __LINE__; -3 __FILE__
  std::int32_t active = 0;      // expansions being read, minus their arguments being read
  bool has_param = false;       // value holds a parameter mark
  bool has_special = false;     // value holds "#" or "##" marks
  std::uint32_t value_len = 0;
  text_char* name = nullptr;
};

struct FileSource;

struct InputStream {
  text_char* cur = nullptr;  // next unit
  text_char* buf = nullptr;  // start of the line buffer or text
  std::int32_t saved_line = 0;
  FileSource* file = nullptr;
  InputStream* below = nullptr;
  text_char* name = nullptr;       // owned
  MacroEntry* macro = nullptr;
  text_char** args = nullptr;      // argument copies, one per parameter (owned block)
  text_char* line_name = nullptr;  // set by #line, owned
  std::int32_t ended = 0;
  bool end_seen = false;
  bool owns_text = false;
  bool is_main = false;
  MacroEntry* arg_of = nullptr;
  std::uint32_t text_len = 0;  // text streams: units before the terminating 0
  text_char* owned = nullptr;  // owned text block (text streams)
  std::size_t owned_units = 0;  // its capacity when it came from the pool, else 0
  std::uint32_t nargs = 0;      // entries of args
  std::uint64_t serial = 0;     // tells a stream from a later one in the same block
};

constexpr std::size_t kLineUnits = 8192;
constexpr std::size_t kWorkUnits = 8192;
constexpr std::size_t kArgUnits = 16384;
constexpr int kMaxIncludeDirs = 255;
constexpr int kMaxIfFrames = 32;

struct IfFrame {
  std::uint8_t flags = 0;  // 1 enclosing text kept, 2 #else seen, 4 a branch taken
  std::int32_t line = 0;
};

// State shared by the modules; one instance, reset for each run.
struct Shared {
  // driver
  bool no_output = false;
  bool keep_comments = false;
  bool pass_comments = false;
  bool in_asm = false;
  bool marker_needed = false;
  std::int32_t line = 0;
  InputStream* main_stream = nullptr;
  std::string main_name;
  text_char* last_marker_name = nullptr;
  std::FILE* dep_out = nullptr;
  bool dep_out_is_stdout = false;
  std::string dep_name;
  bool dep_name_given = false;
  bool make_style = false;
  bool make_head = false;
  HashTable* include_set = nullptr;
  int error_limit = 10;
  int mode_digit = 0;
  unsigned id_length = 31;
  int n_without_digits = 0;
  text_char* token_buffer = nullptr;
  const char* include_dirs[kMaxIncludeDirs] = {};
  int include_dir_count = 0;
  std::int16_t size_table[7][3] = {{1, 1, 4},  {16, 2, 4}, {2, 4, 4},  {32, 4, 4},
                                   {4, 4, 4},  {8, 8, 4},  {512, 0, 4}};
  // reader
  InputStream* cur = nullptr;
  bool in_string = false;
  bool hold_params = false;
  bool backslash_lookahead = false;
  std::int32_t expansion_depth = 0;
  // Set at the 1000th nested expansion: every invocation still in progress gives up, so the
  // work after the message stays bounded. Cleared when no invocation is in progress.
  bool expansion_abandoned = false;
  int macro_frames = 0;  // expand_macro calls in progress
  std::uint64_t stream_serial = 0;
  // The macro whose text ended while the last identifier was being read (its look-ahead
  // ran past the end, through a comment): that identifier is the text's own last token.
  MacroEntry* painted = nullptr;
  MacroEntry* outermost = nullptr;
  int text_streams = 0;  // live text streams
  text_char work_buffer[kWorkUnits] = {};
  std::size_t work_fill = 0;
  // macros
  MacroEntry* macro_table[64] = {};
  std::uint32_t hash_counts[65536] = {};  // entries per hash value, a quick "no macro" test
  text_char arg_buffer[kArgUnits] = {};
  std::size_t arg_fill = 0;
  std::string date_text, time_text;
  // directives
  IfFrame if_stack[kMaxIfFrames] = {};
  int if_top = 0;  // index of the top frame; 0 is the base
  bool compiling = true;
  // diagnostics
  bool line_shown = false;
  bool no_includes = false;
};
extern Shared* g_pp;

// The line number wraps around like the 32-bit counter it is.
inline void line_add(int d) {
  g_pp->line = static_cast<std::int32_t>(static_cast<std::uint32_t>(g_pp->line) + static_cast<std::uint32_t>(d));
}

// ---- defrin6: reader ----
// Units that read_char returns as they stand, whatever the stream and state.
extern const bool kPlainUnit[256];
void reader_reset();
text_char read_char_slow();
inline text_char read_char() {
  InputStream* s = g_pp->cur;
  if (s) {
    text_char c = *s->cur;
    if (c < 256 && kPlainUnit[c] && (!s->below || s->below->ended == 0)) {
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
// True when the current stream is an argument text whose units are all read: an identifier
// ends there, so that it is expanded while the argument is still being read.
inline bool at_argument_end() {
  InputStream* s = g_pp->cur;
  return s && !s->file && s->arg_of && !s->end_seen && *s->cur == 0;
}
bool next_is_paste();

InputStream* push_stream(std::size_t capacity, const text_char* name);
InputStream* push_file(std::FILE* f, const char* name);
InputStream* push_text(const text_char* s);
// A text stream reading `text` in place (not copied); it must outlive the stream.
InputStream* push_shared_text(text_char* text, std::uint32_t len);
void release_main_stream();
void reader_release_all();  // every stream on the stack, for a reset
InputStream* innermost_file();
const text_char* file_display_name(const InputStream* s);

using Sink = void (*)(text_char c);
void scan_number(text_char c, Sink sink);
int scan_string(text_char q, Sink sink);
void work_reset();
void work_put(text_char c);
void work_end();  // stores the terminating 0

void reader_install_hooks();
void echo_source_line();

// ---- defrin1: driver, output ----
// The output buffer; with no output both ends are null and every unit is dropped.
struct OutBuffer {
  char* pos = nullptr;
  char* end = nullptr;
};
extern OutBuffer g_out;
void out_overflow(text_char c);
inline void out_put(text_char c) {
  if (is_hidden_mark(c)) return;
  if (g_out.pos < g_out.end)
    *g_out.pos++ = static_cast<char>(c & 0xFF);
  else
    out_overflow(c);
}
void out_text8(const char* s, std::size_t n);
void out_str(const char* s);
void out_flush();
void write_line_marker();
// Test and fuzz hooks of a run: a main input other than standard input, and includes
// refused (so arbitrary input never opens host files).
struct RunHooks {
  std::FILE* input = nullptr;
  bool no_includes = false;
};
[[noreturn]] void defrin_run(int argc, char** argv, const RunHooks& hooks = RunHooks{});
void defrin_finish(int status);  // dependency list, output flushed and closed
std::FILE* open_dependency_file(const char* name);
void defrin_reset();

// ---- defrin3: options, predefined names ----
void install_predefined();
// Names given with -D are kept whole until the significant length is known.
void cut_macro_names(unsigned length);
void handle_option(const char* arg);
void finish_options();  // clamps id_length, applies the warning level

// ---- defrin4: macros ----
MacroEntry* install_macro(const text_char* name, bool remove_only, bool* removed);
MacroEntry* lookup_macro(text_char first);
text_char expand_token(text_char c);
int expand_macro(MacroEntry* m);
int paste_tokens(const text_char* left);
void read_define();
void substitute_argument(int k);
void define_from_option(const char* name, std::size_t name_len, const char* value);
bool undefine_name(const char* name);
void release_macro_entry(MacroEntry* m);
void release_text_later(text_char* t);
void release_deferred();
std::uint32_t name_hash(const text_char* s);

// ---- defrin5: #if ----
std::int32_t eval_expression();

// ---- defrin2: directives ----
int directive(int pending);

}  // namespace defrin
