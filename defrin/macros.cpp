// Macros: the table of 64 sorted chains, #define, and expansion.
//
// A definition is stored once, with its parameters, "#" and "##" turned into marks. An
// invocation is expanded in steps: its arguments are collected into arg_buffer, then its
// replacement is built as a new input stream, in which "#" is resolved by stringizing and
// the operands of "##" by their raw arguments. Plain parameter marks stay in the text and
// the reader replaces them by their argument only when it meets them, so an argument's
// macros are expanded as it is read, and rescanning is simply reading on. An activity
// count per macro stops a macro from being expanded inside its own replacement.
#include "defrin/macros.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/alert.h"
#include "common/msgno.h"
#include "common/program.h"
#include "defrin/driver.h"
#include "defrin/reader.h"
#include "defrin/spacing.h"

namespace defrin {

struct MacroEntry {
  MacroEntry* next = nullptr;
  text_char* value = nullptr;  // stored replacement, or none
  std::int32_t hash = 0;
  std::int32_t params = -1;     // >= 0 function-like; -1 object-like; -2 __LINE__; -3 __FILE__
  std::int32_t active = 0;      // expansions being read, minus their arguments being read
  bool has_param = false;       // value holds a parameter mark
  bool has_special = false;     // value holds "#" or "##" marks
  std::uint32_t value_len = 0;
  bool variadic = false;            // the last parameter is "..."
  text_char* param_names = nullptr;  // "a,b": a redefinition must repeat them
  text_char* name = nullptr;
};

namespace {
constexpr std::size_t kArgUnits = 16384;
constexpr int kMaxParams = 31;

struct MacroState {
  MacroEntry* table[64] = {};
  std::uint32_t hash_counts[65536] = {};  // entries per hash value, a quick "no macro" test
  text_char arg_buffer[kArgUnits] = {};
  std::size_t arg_fill = 0;
  MacroEntry* outermost = nullptr;  // the outermost expansion, for message 115
  // Set at the 1000th nested expansion: every invocation still in progress gives up, so the
  // work after the message stays bounded. Cleared when no invocation is in progress.
  bool abandoned = false;
  int frames = 0;  // expand_macro calls in progress
  std::vector<MacroEntry*> dead_entries;  // released while a text stream may refer to them
  std::vector<text_char*> dead_texts;
};
MacroState* gm = nullptr;  // always there: made at start-up, made again by each reset

MacroEntry* install_macro(const text_char* name, bool remove_only, bool* removed);

// The _Pragma operator is an entry of its own kind, so that names are looked up once.
constexpr std::int32_t kPragmaOperator = -4;

// The macro whose name ended its own argument and was left unexpanded there: that name
// is painted for good, so an argument list that collects it never expands it later.
const MacroEntry* g_left_unexpanded = nullptr;

std::uint64_t g_budget = 0;  // limit_expansion_for_tests
std::uint64_t g_pushed = 0;  // replacement units pushed in this run
void count_pushed(std::uint64_t units) {
  g_pushed += units;
  if (g_pushed > g_budget) program_exit(1);
}

MacroState* create_state() {
  g_pushed = 0;
  gm = new MacroState;
  const text_char name[] = {'_', 'P', 'r', 'a', 'g', 'm', 'a', 0};
  install_macro(name, false, nullptr)->params = kPragmaOperator;
  return gm;
}
inline MacroState& ms() { return *gm; }
[[maybe_unused]] const MacroState* const kStartState = create_state();

text_char kEmptyText[1] = {0};

std::uint32_t name_hash(const text_char* s) {
  std::uint32_t h = 0, n = 0;
  for (; *s; ++s, ++n) h += *s;
  return h + n;
}

void put_counts(std::int32_t h, int d) { ms().hash_counts[static_cast<std::uint32_t>(h) & 0xFFFF] += d; }

void free_entry_now(MacroEntry* m) {
  std::free(m->value);
  std::free(m->param_names);
  std::free(m->name);
  delete m;
}

void set_value(MacroEntry* m, text_char* value) {
  m->value = value;
  m->has_param = m->has_special = false;
  m->value_len = 0;
  if (!value) return;
  std::uint32_t n = 0;
  for (; value[n]; ++n) {
    if (is_param_mark(value[n])) m->has_param = true;
    if (value[n] == MARK_STRINGIZE || value[n] == MARK_PASTE) m->has_special = true;
  }
  m->value_len = n;
}

// True when the entry may be expanded where the reader stands.
bool expandable(const MacroEntry* m) { return macro_below_plain_text() == m || m->active == 0; }

MacroEntry* find_entry(const text_char* name, std::int32_t h) {
  if (ms().hash_counts[static_cast<std::uint32_t>(h) & 0xFFFF] == 0) return nullptr;
  for (MacroEntry* e = ms().table[h & 63]; e; e = e->next) {
    if (e->hash != h) continue;
    int c = tc_cmp(e->name, name);
    if (c < 0) continue;
    return c == 0 ? e : nullptr;
  }
  return nullptr;
}

bool printable(text_char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); }

// arg_buffer appending; a full buffer reports 149 and drops the unit.
void arg_put(text_char c) {
  MacroState& g = ms();
  if (g.arg_fill >= kArgUnits - 1) {
    alert_msg(MSG_PP_ARG_BUFFER_FULL);
    return;
  }
  g.arg_buffer[g.arg_fill++] = c;
}
void arg_end() {
  MacroState& g = ms();
  if (g.arg_fill < kArgUnits) {
    g.arg_buffer[g.arg_fill++] = 0;
  } else {
    g.arg_buffer[kArgUnits - 1] = 0;
  }
}

// Nested invocations use the space after their caller's arguments.
struct FillRestore {
  std::size_t saved;
  FillRestore() : saved(ms().arg_fill) {}
  ~FillRestore() { ms().arg_fill = saved; }
};

void release_text_later(text_char* t) {
  if (!t) return;
  if (live_text_streams() == 0)
    std::free(t);
  else
    ms().dead_texts.push_back(t);
}

void release_macro_entry(MacroEntry* m) {
  if (ms().outermost == m) ms().outermost = nullptr;
  if (live_text_streams() == 0)
    free_entry_now(m);
  else
    ms().dead_entries.push_back(m);
}

// Removes an entry of that name; with `remove_only` clear, a new entry takes its place
// in the sorted chain and is returned.
MacroEntry* install_macro(const text_char* name, bool remove_only, bool* removed) {
  MacroState& g = ms();
  const std::int32_t h = static_cast<std::int32_t>(name_hash(name));
  MacroEntry** link = &g.table[h & 63];
  bool gone = false;
  while (*link) {
    MacroEntry* e = *link;
    if (e->hash == h) {
      int c = tc_cmp(e->name, name);
      if (c == 0) {
        *link = e->next;
        put_counts(h, -1);
        release_macro_entry(e);
        gone = true;
        continue;
      }
      if (c > 0) break;
    }
    link = &e->next;
  }
  if (removed) *removed = gone;
  if (remove_only) return nullptr;
  auto* m = new MacroEntry;
  m->name = tc_dup(name);
  m->hash = h;
  m->params = 0;
  m->next = *link;
  *link = m;
  put_counts(h, 1);
  return m;
}

std::vector<text_char>* paste_right = nullptr;  // the number scanner's sink target
void right_sink(text_char c) { paste_right->push_back(c); }
}  // namespace

std::int32_t macro_param_count(const MacroEntry* m) { return m->params; }
void macro_text_ended(MacroEntry* m) {
  if (--m->active < 0) alert_msg(MSG_PP_ACTIVITY_NEGATIVE, tc_to8(m->name));
}
void macro_argument_begins(MacroEntry* m) { --m->active; }
void macro_argument_ended(MacroEntry* m) { ++m->active; }

void release_deferred() {
  for (auto* m : gm->dead_entries) free_entry_now(m);
  for (auto* t : gm->dead_texts) std::free(t);
  gm->dead_entries.clear();
  gm->dead_texts.clear();
}

void macros_reset() {
  g_left_unexpanded = nullptr;
  for (auto*& head : gm->table) {
    while (MacroEntry* m = head) {
      head = m->next;
      free_entry_now(m);
    }
  }
  release_deferred();
  delete gm;
  create_state();
}

namespace macros_detail {
std::uint32_t g_made = 0;
}
using macros_detail::g_made;


void limit_expansion_for_tests(std::uint64_t units) { g_budget = units; }

namespace {
MacroEntry* lookup_any(text_char first) {
  read_identifier(first);
  const text_char* tb = token_buffer();
  MacroEntry* m = find_entry(tb, static_cast<std::int32_t>(name_hash(tb)));
  return m && m != painted_macro() && expandable(m) ? m : nullptr;
}
}  // namespace

// _Pragma is an operator, not a macro: defined(_Pragma) is 0.
MacroEntry* lookup_macro(text_char first) {
  MacroEntry* m = lookup_any(first);
  return m && m->params != kPragmaOperator ? m : nullptr;
}

namespace {
int expand_macro(MacroEntry* m);
}

text_char expand_token(text_char c) {
  MacroState& g = ms();
  if (g.abandoned) {
    if (g.frames != 0) return c;
    g.abandoned = false;
  }
  if (reading_file()) expansion_depth_reset();
  while (char_class(c) == CL_LETTER) {
    MacroEntry* m = lookup_any(c);
    if (!m) break;
    if (next_is_paste()) {
      unget_char();
      break;
    }
    if (!expand_macro(m)) break;
    c = read_char();
  }
  return c;
}

void define_object(const char* name, std::size_t name_len, const char* value) {
  name_len = std::min<std::size_t>(name_len, 255);
  std::vector<text_char> n(name_len + 1, 0);
  for (std::size_t i = 0; i < name_len; ++i) n[i] = static_cast<unsigned char>(name[i]);
  MacroEntry* m = install_macro(n.data(), false, nullptr);
  m->params = -1;
  set_value(m, tc_from8(value));
}

void define_special(const char* name, std::int32_t kind) {
  text_char* n = tc_from8(name);
  MacroEntry* m = install_macro(n, false, nullptr);
  tc_free(n);
  m->params = kind;
}

bool undefine_name(const char* name) {
  std::size_t len = std::min<std::size_t>(std::strlen(name), 255);
  std::vector<text_char> n(len + 1, 0);
  for (std::size_t i = 0; i < len; ++i) n[i] = static_cast<unsigned char>(name[i]);
  bool removed = false;
  install_macro(n.data(), true, &removed);
  return removed;
}

void undefine_token() { install_macro(token_buffer(), true, nullptr); }

void cut_macro_names(unsigned length) {
  std::vector<MacroEntry*> long_names;
  for (MacroEntry* head : ms().table)
    for (MacroEntry* e = head; e; e = e->next)
      if (tc_len(e->name) > length) long_names.push_back(e);
  for (MacroEntry* e : long_names) {
    text_char* cut = tc_dup_n(e->name, length);
    text_char* value = e->value;
    const std::int32_t params = e->params;
    e->value = nullptr;
    text_char* whole = tc_dup(e->name);
    install_macro(whole, true, nullptr);  // releases e
    tc_free(whole);
    MacroEntry* m = install_macro(cut, false, nullptr);
    m->params = params;
    set_value(m, value);
    tc_free(cut);
  }
}

// ---- #define ----
namespace {
// A definition is reported where it goes wrong: a newline read already is given back
// first, so the message names the directive's own line and the newline ends it.
void before_report(text_char c) {
  if (c == '\n' || c == 0) unget_char();
}
// After the report the rest of the line is passed over, up to its newline.
void after_report(text_char c) {
  if (c == '\n' || c == 0) return;
  skip_line();
  unget_char();
}

bool is_va_args(const text_char* s) { return tc_cmp8(s, "__VA_ARGS__") == 0; }

// The parameter list of a definition, in arg_buffer while the definition is read.
struct Parameters {
  std::size_t start[kMaxParams];
  int count = -1;  // -1: object-like
  bool variadic = false;
  int find(const text_char* name) const {
    for (int i = 0; i < count && i < kMaxParams; ++i)
      if (tc_cmp(ms().arg_buffer + start[i], name) == 0) return i;
    return -1;
  }
};

// Reads "(" ... ")" after the name; false (reported) when the list is malformed.
bool read_parameters(Parameters& ps) {
  static const char kVaArgs[] = "__VA_ARGS__";
  bool reported_148 = false;
  ps.count = 0;
  text_char c = skip_spaces();
  if (c == ')') return true;
  for (;;) {
    const text_char* name = nullptr;
    text_char va[sizeof kVaArgs];
    if (c == '.') {
      // "..." is the last parameter; its argument is named __VA_ARGS__.
      text_char d = read_char();
      if (d == '.') d = read_char();
      if (d != '.') {
        before_report(d);
        alert_msg(MSG_PP_DEFINE_SYNTAX);
        after_report(d);
        return false;
      }
      for (std::size_t i = 0; i < sizeof kVaArgs; ++i) va[i] = static_cast<unsigned char>(kVaArgs[i]);
      name = va;
      ps.variadic = true;
    } else if (char_class(c) == CL_LETTER) {
      read_identifier(c);
      name = token_buffer();
      if (is_va_args(name)) {
        alert_msg(MSG_PP_VA_ARGS);
        after_report(c);
        return false;
      }
      if (ps.find(name) >= 0) {
        alert_msg(MSG_PP_DUPLICATE_PARAM, tc_to8(name));
        after_report(c);
        return false;
      }
    } else {
      before_report(c);
      alert_msg(MSG_PP_DEFINE_SYNTAX);
      after_report(c);
      return false;
    }
    if (ps.count == kMaxParams) {
      if (!reported_148) alert_msg(MSG_PP_TOO_MANY_PARAMS);
      reported_148 = true;
    } else {
      ps.start[ps.count++] = ms().arg_fill;
      for (const text_char* q = name; *q; ++q) arg_put(*q);
      arg_end();
    }
    c = skip_spaces();
    if (c == ')') return true;
    if (c != ',' || ps.variadic) {
      before_report(c);
      alert_msg(MSG_PP_DEFINE_SYNTAX);
      after_report(c);
      return false;
    }
    c = skip_spaces();
  }
}

bool last_is_space() { return work_size() > 0 && char_class(work_text()[work_size() - 1]) == CL_SPACE; }

void put_identifier(const text_char* tb, const text_char* own_name) {
  if (tc_cmp(tb, own_name) == 0) work_put(MARK_NOEXPAND);
  for (const text_char* q = tb; *q; ++q) work_put(*q);
}

// The replacement list, from `c` to the end of the line, into work_buffer.
void read_replacement(text_char c, const Parameters& ps, const text_char* own_name) {
  const bool function_like = ps.count >= 0;
  // An identifier: a parameter's mark, or the name itself.
  auto identifier = [&](const text_char* tb) {
    const int k = ps.find(tb);
    if (k >= 0) {
      work_put(static_cast<text_char>(MARK_PARAM + k));
      return;
    }
    if (is_va_args(tb)) alert_msg(MSG_PP_VA_ARGS);
    put_identifier(tb, own_name);
  };
  work_reset();
  while (c != '\n' && c != 0) {
    if (c == '#') {
      text_char d = read_char();
      if (d == '#') {
        while (last_is_space()) work_drop_last();
        // "##" needs an operand on each side.
        if (work_size() == 0) {
          alert_msg(MSG_PP_PASTE_AT_END);
        } else {
          work_put(MARK_PASTE);
        }
        c = skip_spaces();
        if (c == '\n' || c == 0) {
          if (work_size() > 0) {
            work_drop_last();
            unget_char();
            alert_msg(MSG_PP_PASTE_AT_END);
            c = read_char();
          }
          continue;
        }
        if (char_class(c) == CL_LETTER || is_digit7(c)) continue;
        if (c == '#' || c == '"' || c == '\'' || char_class(c) != CL_NONE) continue;
        if (printable(c))
          alert_msg(MSG_PP_PASTE_PRINTABLE, static_cast<char>(c));
        else
          alert_msg(MSG_PP_PASTE_OTHER, static_cast<unsigned>(c));
        continue;
      }
      if (!function_like) {
        // In an object-like macro "#" is a token like any other.
        work_put('#');
        c = d;
        continue;
      }
      // "#" must be followed by a parameter; it is kept as written when it is not.
      c = d;
      bool spaced = false;
      if (char_class(c) == CL_SPACE) {
        c = skip_spaces();
        spaced = true;
      }
      if (char_class(c) == CL_LETTER) {
        read_identifier(c);
        const int k = ps.find(token_buffer());
        if (k >= 0) {
          work_put(MARK_STRINGIZE);
          work_put(static_cast<text_char>(MARK_PARAM + k));
        } else {
          alert_msg(MSG_PP_STRINGIZE);
          work_put('#');
          if (spaced) work_put(' ');
          identifier(token_buffer());
        }
        c = read_char();
        continue;
      }
      if (c == '\n' || c == 0) unget_char();
      alert_msg(MSG_PP_STRINGIZE);
      if (c == '\n' || c == 0) c = read_char();
      work_put('#');
      if (spaced) work_put(' ');
      continue;
    }
    const int cls = char_class(c);
    if (cls == CL_QUOTE) {
      // An unclosed constant ends with its line.
      const text_char q = c;
      set_in_string(true);
      work_put(q);
      for (;;) {
        c = read_char();
        if (c == 0 || c == '\n') break;
        work_put(c);
        if (c == q) break;
        if (c == '\\') {
          c = read_char();
          if (c == 0) break;
          work_put(c);
          if (c == '\n') request_marker();
          c = 0x20;  // an escaped unit never ends the constant
        }
      }
      set_in_string(false);
      if (c != q) {
        unget_char();
        alert_msg(MSG_PP_UNTERMINATED_QUOTE);
        c = read_char();
        continue;
      }
      c = read_char();
      continue;
    }
    if (cls == CL_SPACE) {
      if (!(work_size() > 0 && work_text()[work_size() - 1] == ' ')) work_put(' ');
      c = read_char();
      continue;
    }
    if (c == '\\') {
      work_put(c);
      c = read_char();
      if (c == 0) break;
      if (c == '\n') request_marker();
      work_put(c);
      c = read_char();
      continue;
    }
    if (is_digit7(c)) {
      scan_number(c, work_put);
      c = read_char();
      continue;
    }
    if (cls == CL_LETTER) {
      read_identifier(c);
      identifier(token_buffer());
      c = read_char();
      continue;
    }
    work_put(c);
    c = read_char();
  }
  unget_char();
  if (work_size() > 0 && work_text()[work_size() - 1] == ' ') work_drop_last();
  work_end();
}

// The parameter names as one text ("a,b,__VA_ARGS__"), which a redefinition must repeat.
text_char* parameter_text(const Parameters& ps) {
  std::vector<text_char> t;
  for (int i = 0; i < ps.count && i < kMaxParams; ++i) {
    if (i) t.push_back(',');
    for (const text_char* q = ms().arg_buffer + ps.start[i]; *q; ++q) t.push_back(*q);
  }
  t.push_back(0);
  return tc_dup(t.data());
}
}  // namespace

void read_define() {
  text_char c = skip_spaces();
  if (char_class(c) != CL_LETTER) {
    before_report(c);
    alert_msg(MSG_PP_DEFINE_SYNTAX);
    after_report(c);
    return;
  }
  read_identifier(c);
  if (is_va_args(token_buffer())) {
    alert_msg(MSG_PP_VA_ARGS);
    after_report(c);
    return;
  }
  text_char* name = tc_dup(token_buffer());
  FillRestore restore;
  Parameters ps;
  c = read_char();
  if (c == '(') {
    if (!read_parameters(ps)) {
      tc_free(name);
      return;
    }
    c = ' ';
  }
  if (char_class(c) == CL_SPACE) c = skip_spaces();
  read_replacement(c, ps, name);
  const std::int32_t h = static_cast<std::int32_t>(name_hash(name));
  MacroEntry* m = find_entry(name, h);
  const bool existed = m != nullptr;
  text_char* old = nullptr;
  text_char* old_params = nullptr;
  std::int32_t old_count = -1;
  if (m) {
    old = m->value;
    old_params = m->param_names;
    old_count = m->params;
  } else {
    m = install_macro(name, false, nullptr);
  }
  tc_free(name);
  set_value(m, tc_dup_n(work_text(), work_size()));
  m->params = ps.count;
  m->variadic = ps.variadic;
  m->param_names = ps.count > 0 ? parameter_text(ps) : nullptr;
  if (existed) {
    const bool same_params = old_count == m->params &&
                             ((!old_params && !m->param_names) ||
                              (old_params && m->param_names && tc_cmp(old_params, m->param_names) == 0));
    if (!old || tc_cmp(old, m->value) != 0 || !same_params) alert_msg(MSG_PP_REDEFINED, tc_to8(m->name));
  }
  release_text_later(old);
  release_text_later(old_params);
}

// ---- expansion ----
namespace {
struct FrameCount {
  FrameCount() { ++ms().frames; }
  ~FrameCount() { --ms().frames; }
};

// The arguments of one invocation: where each begins in arg_buffer.
struct Arguments {
  std::size_t start[kMaxParams];
  int count = 0;   // arguments found
  int stored = 0;  // of them kept (at most kMaxParams)
  const text_char* text(int k) const { return k < stored ? ms().arg_buffer + start[k] : nullptr; }
};

enum class Collected { ok, end_of_input, abandoned };

// After a function-like macro's name: passes over white space and newlines to a "(".
// When something else comes, it is given back with the white space passed over, and the
// name stays unreplaced.
bool find_open_paren(MacroEntry* m) {
  // The name ended an argument text: whether it is invoked is decided where its "("
  // is found, after that argument has ended.
  const bool ended_argument = at_argument_end();
  // An argument of the name's own macro: the text it stands in is that macro's replacement,
  // where the name is not expanded, even when nothing of that text is left.
  const bool own_argument = ended_argument && macro_below_plain_text() == m;
  bool space = false, newline = false, passed = false, allowed = true, name = false;
  bool have = false;  // c holds a unit read already
  text_char c = 0;
  // The name's own text, kept once an argument's name is read into the token buffer.
  text_char own[256];  // at most id_length units and the 0
  bool saved = false;
  for (;;) {
    if (!have) c = read_char();
    have = false;
    // The first unit after the argument: the name counts as read in the text below.
    if (ended_argument && !passed) allowed = !own_argument && expandable(m);
    if (c == MARK_SEPARATOR || char_class(c) == CL_SPACE) {
      space = passed = true;
    } else if (c == '\n') {
      if (newline) request_marker();
      newline = passed = true;
      space = false;
    } else if (char_class(c) == CL_LETTER && reading_argument()) {
      // An argument is replaced in full before the text it stands in is rescanned, so
      // a name it holds is expanded first: its replacement may supply the "(".
      if (!saved) {
        tc_copy(own, token_buffer());
        saved = true;
      }
      const std::uint32_t made = g_made;
      c = expand_token(c);
      passed = true;
      // A name left unexpanded is given back whole; anything else is looked at here.
      if (g_made == made || char_class(c) == CL_LETTER) {
        name = true;
        break;
      }
      have = true;
    } else {
      break;
    }
  }
  if (c == '(' && allowed) return true;
  if (own_argument) g_left_unexpanded = m;
  if (!passed) {
    unget_char();
  } else {
    std::vector<text_char> t;
    if (newline) t.push_back('\n');
    if (space) t.push_back(' ');
    if (name)
      for (const text_char* q = token_buffer(); *q; ++q) t.push_back(*q);
    else if (c)
      t.push_back(c);
    t.push_back(0);
    push_text(t.data());
    // The name stays unreplaced, and the caller writes it from the token buffer.
    if (saved) tc_copy(token_buffer(), own);
  }
  return false;
}

// A quoted constant inside an argument, copied to its closing quote or the end of the line.
void collect_quoted(text_char q, void (*store)(void*, text_char), void* ctx) {
  store(ctx, q);
  set_in_string(true);
  for (;;) {
    text_char d = read_char();
    if (d == q) {
      store(ctx, d);
      break;
    }
    if (d == '\n' || d == 0) {
      unget_char();
      break;
    }
    store(ctx, d);
    if (d == '\\') {
      d = read_char();
      if (d == 0) break;
      store(ctx, d);
    }
  }
  set_in_string(false);
}

// One argument's tokens, from `c` up to the "," or ")" that ends it at depth 0. A run of
// white space becomes one space before the next token stored; an argument or pushed-back
// text is expanded as it is read, as the main loop would.
struct ArgumentWriter {
  bool discard = false;
  bool pending_space = false, stored = false;
  // The next unit comes from another text than the last one stored: where the two would
  // join, a space keeps them apart, as in the output.
  bool boundary = false;
  static void put(void* self, text_char u) {
    auto* w = static_cast<ArgumentWriter*>(self);
    if (w->discard) return;
    if (w->boundary) {
      const MacroState& g = ms();
      if (w->stored && g.arg_fill > 0 && Spacing::units_join(g.arg_buffer[g.arg_fill - 1], u))
        w->pending_space = true;
      w->boundary = false;
    }
    if (w->pending_space && w->stored) arg_put(' ');
    w->pending_space = false;
    w->stored = true;
    arg_put(u);
  }
  void store(text_char u) { put(this, u); }
};

Collected collect_argument(MacroEntry* m, text_char c, ArgumentWriter& w, bool commas_end, bool& closed) {
  MacroState& g = ms();
  int depth = 0;
  take_stream_switch();
  // Once the 1000th expansion gave up, nothing more is read here.
  for (;; c = g.abandoned ? text_char(0) : read_past_marks()) {
    if (g.abandoned) return Collected::abandoned;
    w.boundary |= take_stream_switch();
    if (c == 0) return Collected::end_of_input;
    if (c == '\n' || char_class(c) == CL_SPACE) {
      if (c == '\n') request_marker();
      w.pending_space = true;
      continue;
    }
    if (reading_plain_text()) {
      g_left_unexpanded = nullptr;
      c = expand_token(c);
      w.boundary |= take_stream_switch();
      if (g.abandoned) return Collected::abandoned;
      if (c == 0) return Collected::end_of_input;
      if (c == '\n' || char_class(c) == CL_SPACE || c == MARK_SEPARATOR) {
        if (c == '\n') request_marker();
        if (c != MARK_SEPARATOR) w.pending_space = true;
        continue;
      }
      if (char_class(c) == CL_LETTER) {
        const text_char* tb = token_buffer();
        while (*tb == MARK_NOEXPAND || *tb == MARK_SEPARATOR) ++tb;
        if (next_is_paste()) {
          paste_tokens(tb);
          continue;
        }
        if (tc_cmp(tb, m->name) == 0 || (g_left_unexpanded && tc_cmp(tb, g_left_unexpanded->name) == 0))
          w.store(MARK_NOEXPAND);
        for (const text_char* q = token_buffer(); *q; ++q) w.store(*q);
        continue;
      }
    }
    if (char_class(c) == CL_QUOTE) {
      collect_quoted(c, ArgumentWriter::put, &w);
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) {
        closed = true;
        return Collected::ok;
      }
      --depth;
    } else if (c == ',' && depth == 0 && commas_end) {
      return Collected::ok;
    }
    w.store(c);
  }
}

// The arguments after the "(", up to the ")" that closes it. An empty argument counts:
// "f()" gives a macro with parameters one empty argument, and a "," always starts one
// more. The argument of "..." takes the rest, commas included.
Collected collect_arguments(MacroEntry* m, Arguments& args) {
  MacroState& g = ms();
  const std::int32_t start_line = current_line();
  bool discard = false, after_comma = false;
  Collected result = Collected::ok;
  for (;;) {
    if (g.abandoned) return Collected::abandoned;
    text_char c = read_char();
    while (c == '\n' || c == MARK_SEPARATOR || char_class(c) == CL_SPACE) {
      if (c == '\n') request_marker();
      c = read_char();
    }
    if (g.abandoned) return Collected::abandoned;
    if (c == 0) {
      result = Collected::end_of_input;
      break;
    }
    if (args.count == kMaxParams) {
      if (!discard) alert_msg(MSG_PP_TOO_MANY_ARGS);
      discard = true;
    }
    if (c == ')') {
      if ((after_comma || m->params > 0) && !discard) {
        args.start[args.count++] = std::min(g.arg_fill, kArgUnits - 1);
        arg_end();
      }
      break;
    }
    if (!discard) args.start[args.count] = std::min(g.arg_fill, kArgUnits - 1);
    ++args.count;
    ArgumentWriter w;
    w.discard = discard;
    const bool commas_end = !(m->variadic && args.count == m->params);
    bool closed = false;
    result = collect_argument(m, c, w, commas_end, closed);
    if (result == Collected::abandoned) return result;
    if (!discard) arg_end();
    if (result == Collected::end_of_input || closed) break;
    after_comma = true;
  }
  if (result == Collected::end_of_input) {
    alert_msg(MSG_PP_EOF_IN_ARGS, start_line);
    args.count = 0;
  }
  args.stored = std::min(args.count, kMaxParams);
  const bool va_empty = m->variadic && args.count == m->params - 1;
  if (args.count != m->params && !va_empty)
    alert_msg(MSG_PP_ARG_COUNT, tc_to8(m->name), args.count, m->params);
  return Collected::ok;
}

// The replacement text of one invocation, built in the pooled buffer of its stream; a text
// that would pass 8191 units reports 153 once and drops what does not fit.
struct TextBuilder {
  MacroEntry* m;
  text_char* out;
  std::size_t n = 0;
  bool reported = false;
  static constexpr std::size_t kMax = kLineUnits - 1;
  void overflow() {
    if (!reported) alert_msg(MSG_PP_EXPANSION_TOO_LONG, tc_to8(m->name));
    reported = true;
  }
  void put(text_char u) {
    if (n < kMax)
      out[n++] = u;
    else
      overflow();
  }
  void put_text(const text_char* t) {
    if (!t) return;
    std::size_t len = tc_len(t);
    if (n + len > kMax) {
      overflow();
      return;
    }
    std::memcpy(out + n, t, len * sizeof(text_char));
    n += len;
  }
};

// "#" on an argument: a string literal of its spelling. Quotes and backslashes are
// escaped inside the argument's string and character literals (and the quotes that
// delimit its strings); elsewhere a backslash stays as it is.
void stringize(TextBuilder& b, const text_char* a) {
  b.put('"');
  text_char quote = 0;  // the literal the scan is in, if any
  for (; a && *a; ++a) {
    const text_char u = *a;
    if (is_hidden_mark(u)) continue;
    if (quote) {
      if (u == '"' || u == '\\') b.put('\\');
      b.put(u);
      if (u == '\\' && a[1]) {
        ++a;
        if (*a == '"' || *a == '\\') b.put('\\');
        b.put(*a);
      } else if (u == quote) {
        quote = 0;
      }
      continue;
    }
    if (u == '"' || u == '\'') {
      quote = u;
      if (u == '"') b.put('\\');
    }
    b.put(u);
  }
  b.put('"');
}

// "##": a parameter on either side is replaced by its raw argument; the right one is
// marked so that it is not expanded before it is joined. An empty argument is a
// placemarker: joined with it, the other operand stays alone and is rescanned.
struct Paste {
  bool placemarker = false;  // the text built so far ends in a placemarker
};
std::size_t paste_operands(TextBuilder& b, const text_char* v, std::size_t i, const Arguments& args,
                           Paste& state) {
  bool left_empty = state.placemarker;
  if (!left_empty && b.n > 0 && is_param_mark(b.out[b.n - 1])) {
    int k = b.out[b.n - 1] - MARK_PARAM;
    --b.n;
    const text_char* a = args.text(k);
    if (!a || !*a)
      left_empty = true;
    else
      b.put_text(a);
  }
  state.placemarker = false;
  text_char d = v[i + 1];
  if (is_param_mark(d)) {
    ++i;
    const text_char* a = args.text(d - MARK_PARAM);
    if (!a || !*a) {
      state.placemarker = left_empty;
    } else if (left_empty) {
      b.put_text(a);
    } else {
      b.put(MARK_PASTE);
      // Only a name could be expanded before it is joined.
      if (char_class(a[0]) == CL_LETTER && a[0] != MARK_NOEXPAND) b.put(MARK_NOEXPAND);
      b.put_text(a);
    }
  } else if (!left_empty) {
    b.put(MARK_PASTE);
    // A name of the definition itself is not expanded before it is joined either.
    if (char_class(d) == CL_LETTER) b.put(MARK_NOEXPAND);
  }
  return i;
}

// Substitution: the value with its "#" and "##" marks resolved; returns whether plain
// parameter marks remain for the reader to replace.
bool substitute(TextBuilder& b, const Arguments& args) {
  bool has_param = false;
  Paste paste;
  const text_char* v = b.m->value;
  for (std::size_t i = 0; v[i]; ++i) {
    text_char u = v[i];
    if (u == MARK_PASTE) {
      i = paste_operands(b, v, i, args, paste);
      continue;
    }
    paste.placemarker = false;
    if (u == MARK_STRINGIZE) {
      text_char d = v[i + 1];
      if (is_param_mark(d)) {
        ++i;
        stringize(b, args.text(d - MARK_PARAM));
      } else {
        alert_msg(MSG_PP_STRINGIZE);
        b.put('#');
        if (d) {
          b.put(d);
          ++i;
        }
      }
      continue;
    }
    if (is_param_mark(u)) has_param = true;
    b.put(u);
  }
  return has_param;
}

// The copies of the arguments that the reader substitutes, one block for all of them.
void attach_copies(const MacroEntry* m, const Arguments& args) {
  std::size_t total = 0;
  const int np = m->params;
  for (int k = 0; k < np && k < args.stored; ++k) total += tc_len(args.text(k)) + 1;
  char* block = static_cast<char*>(pp_alloc(sizeof(text_char*) * np + total * sizeof(text_char)));
  auto** copies = reinterpret_cast<text_char**>(block);
  auto* texts = reinterpret_cast<text_char*>(block + sizeof(text_char*) * np);
  for (int k = 0; k < np; ++k) {
    if (k < args.stored) {
      copies[k] = texts;
      texts = tc_copy(texts, args.text(k)) + tc_len(args.text(k)) + 1;
    } else {
      copies[k] = nullptr;
    }
  }
  attach_arguments(copies, static_cast<std::uint32_t>(np));
}

// __LINE__ and __FILE__.
void expand_special(const MacroEntry* m) {
  if (m->params == -2) {
    char num[16];
    std::snprintf(num, sizeof num, "%d", static_cast<int>(current_line()));
    text_char* t = tc_from8(num);
    push_text(t);
    tc_free(t);
    return;
  }
  if (const text_char* name = innermost_display_name()) {
    std::vector<text_char> t{'"'};
    for (const text_char* q = name; *q; ++q) {
      if (*q == '\\') t.push_back('\\');
      t.push_back(*q);
    }
    t.push_back('"');
    t.push_back(0);
    push_text(t.data());
  }
}

// _Pragma ( string-literal ): the string, without its quotes and with \" and \\ undone,
// is written as a #pragma line of its own, as the directive would be. Returns false
// (reported) when the operand is malformed; the unit that did not fit is read again.
bool pragma_operator() {
  std::vector<text_char> seen;  // given back when the operand is malformed
  auto next = [&seen]() {
    for (;;) {
      text_char c = read_char();
      if (c == '\n') request_marker();
      if (c != '\n' && c != MARK_SEPARATOR && char_class(c) != CL_SPACE) return c;
      if (c != MARK_SEPARATOR) seen.push_back(c);
    }
  };
  auto fail = [&seen](text_char c) {
    if (c != 0) unget_char();
    alert_msg(MSG_PP_PRAGMA_SYNTAX);
    if (!seen.empty()) {
      seen.push_back(0);
      push_text(seen.data());
    }
    return false;
  };
  text_char c = next();
  if (c != '(') return fail(c);
  seen.push_back(c);
  c = next();
  if (c == 'L') {
    seen.push_back(c);
    c = read_char();
  }
  if (c != '"') return fail(c);
  static std::vector<text_char> text;
  text.clear();
  paste_right = &text;
  const bool closed = scan_string(c, right_sink) != 0;
  paste_right = nullptr;
  seen.insert(seen.end(), text.begin(), text.end());
  if (!closed) return fail(read_char());
  c = next();
  if (c != ')') return fail(c);
  if (!output_off()) {
    out_str("\n#pragma ");
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
      if (text[i] == '\\' && (text[i + 1] == '"' || text[i + 1] == '\\') && i + 2 < text.size()) ++i;
      out_put(text[i]);
    }
    out_put('\n');
  }
  request_marker();
  return true;
}

// Expands one invocation; returns 1 if replacement text was pushed, 0 if the name is not
// to be replaced.
int expand_macro(MacroEntry* m) {
  MacroState& g = ms();
  if (g.abandoned) return 0;
  FrameCount frame;
  const int depth = expansion_depth_enter();
  if (depth == 1) g.outermost = m;
  if (depth >= 1000) {
    alert_msg(MSG_PP_RECURSION, tc_to8(m->name), g.outermost ? tc_to8(g.outermost->name) : std::string());
    while (reading_text()) read_char();
    unget_char();
    expansion_depth_reset();
    g.abandoned = true;
    return 0;
  }
  FillRestore restore;
  if (m->params == -2 || m->params == -3) {
    expand_special(m);
    ++g_made;
    return 1;
  }
  if (m->params == kPragmaOperator) {
    if (!pragma_operator()) return 0;
    ++g_made;
    return 1;
  }
  if (m->params < -1) {
    alert_msg(MSG_PP_BAD_PARAM_COUNT, tc_to8(m->name));
    return 0;
  }
  Arguments args;
  if (m->params >= 0) {
    if (!find_open_paren(m)) return 0;
    if (collect_arguments(m, args) == Collected::abandoned) return 0;
  }
  bool has_param = m->has_param;
  if (!m->has_special) {
    push_macro_value(m, m->name, m->value ? m->value : kEmptyText, m->value ? m->value_len : 0);
  } else {
    TextBuilder b{m, begin_macro_text(m, m->name)};
    has_param = substitute(b, args);
    end_macro_text(b.n);
  }
  ++m->active;
  if (has_param && args.stored > 0 && m->params > 0) attach_copies(m, args);
  ++g_made;
  if (g_budget) count_pushed(std::uint64_t(m->value_len) + (ms().arg_fill - restore.saved) + 1);
  return 1;
}
}  // namespace

int paste_tokens(const text_char* left) {
  std::vector<text_char> joined;
  while (*left == MARK_NOEXPAND) ++left;
  for (; *left; ++left) joined.push_back(*left);
  const std::size_t left_len = joined.size();
  std::vector<text_char> right;
  text_char c = expand_token(read_char());
  const int cls = char_class(c);
  if (cls == CL_LETTER) {
    const text_char* r = token_buffer();
    while (*r == MARK_NOEXPAND) ++r;
    for (; *r; ++r) right.push_back(*r);
  } else if (cls == CL_DIGIT || cls == CL_DOT) {
    std::vector<text_char>* outer = paste_right;
    paste_right = &right;
    scan_number(c, right_sink);
    paste_right = outer;
  } else if (cls == CL_QUOTE && left_len == 1 && joined[0] == 'L') {
    // L and a character or string constant make a wide one.
    std::vector<text_char>* outer = paste_right;
    paste_right = &right;
    scan_string(c, right_sink);
    paste_right = outer;
  } else if (cls == CL_PLUS || cls == CL_MINUS || cls == CL_AMP || cls == CL_BAR || cls == CL_LESS ||
             cls == CL_GREATER) {
    right.push_back(c);
  } else {
    alert_msg(MSG_PP_PASTE_CLASS, static_cast<char>(c & 0xFF));
    unget_char();
  }
  if (left_len + right.size() > kLineUnits - 1) {
    std::vector<text_char> l(joined.begin(), joined.end());
    l.push_back(0);
    alert_msg(MSG_PP_PASTE_TOO_LONG, tc_to8(l.data()));
  }
  joined.insert(joined.end(), right.begin(), right.end());
  if (joined.size() > kLineUnits - 1) joined.resize(kLineUnits - 1);
  joined.push_back(0);
  push_text(joined.data());
  return 1;
}

}  // namespace defrin
