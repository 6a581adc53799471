// Macros: the table of 64 sorted chains, #define, and expansion. A replacement is pushed
// as a new input stream; its parameter marks are replaced by their arguments only when
// the reader meets them, so rescanning is simply reading on.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/alert.h"
#include "common/msgno.h"
#include "defrin/defrin.h"

namespace defrin {

namespace {
// Both lists fill up while text streams are on the stack and are emptied by release_deferred,
// which release_stream calls when the count of text streams falls to 0.
struct MacroState {
  std::vector<MacroEntry*> dead_entries;  // released while a text stream may refer to them
  std::vector<text_char*> dead_texts;
};
MacroState gm;

// Stands in for the null value of a macro without a replacement text, so that a stream can still
// be pushed and its end is handled like that of other replacements.
text_char kEmptyText[1] = {0};

// The low 16 bits of the hash pick a counter. It has to change with each insertion and removal,
// because find_entry takes a zero as proof that the name is not in the table.
void put_counts(std::int32_t h, int d) { g_pp->hash_counts[static_cast<std::uint32_t>(h) & 0xFFFF] += d; }

void free_entry_now(MacroEntry* m) {
  std::free(m->value);
  std::free(m->name);
  delete m;
}

// Takes over the value without freeing the previous one, so a caller that replaces a value must
// have saved the old pointer. The flags set here steer expand_macro: has_special makes it build a
// new text, has_param makes it keep the arguments.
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
bool expandable(const MacroEntry* m) {
  // An active macro may still be expanded when the name stands in an argument or pushed-back text
  // lying directly on that macro's own replacement. Elsewhere a nonzero active count blocks it,
  // which stops a macro from expanding itself without end.
  const InputStream* s = g_pp->cur;
  if (s && !s->file && !s->macro && s->below && s->below->macro == m) return true;
  return m->active == 0;
}

MacroEntry* find_entry(const text_char* name, std::int32_t h) {
  if (g_pp->hash_counts[static_cast<std::uint32_t>(h) & 0xFFFF] == 0) return nullptr;
  for (MacroEntry* e = g_pp->macro_table[h & 63]; e; e = e->next) {
    if (e->hash != h) continue;
    // Entries with equal hashes stand in rising name order, so a greater name means that the
    // wanted one is absent and the walk can stop.
    int c = tc_cmp(e->name, name);
    if (c < 0) continue;
    return c == 0 ? e : nullptr;
  }
  return nullptr;
}

bool printable(text_char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); }

// arg_buffer appending; a full buffer reports 149 and drops the unit.
void arg_put(text_char c) {
  Shared& p = *g_pp;
  // The last unit is held back for the terminator that arg_end writes.
  if (p.arg_fill >= kArgUnits - 1) {
    alert_msg(MSG_PP_ARG_BUFFER_FULL);
    return;
  }
  p.arg_buffer[p.arg_fill++] = c;
}
void arg_end() {
  Shared& p = *g_pp;
  // When the buffer is completely filled, the final unit is overwritten with the terminator, so
  // the text stays terminated although it was cut.
  if (p.arg_fill < kArgUnits) {
    p.arg_buffer[p.arg_fill++] = 0;
  } else {
    p.arg_buffer[kArgUnits - 1] = 0;
  }
}

// arg_buffer is used as a stack: a nested expansion or definition writes above the texts of the
// outer one, and the destructor drops them on whichever return path is taken.
struct FillRestore {
  std::size_t saved;
  FillRestore() : saved(g_pp->arg_fill) {}
  ~FillRestore() { g_pp->arg_fill = saved; }
};

std::vector<text_char>* paste_right = nullptr;  // the number scanner's sink target
void right_sink(text_char c) { paste_right->push_back(c); }
}  // namespace

// The hash is the sum of the units plus the length: AB gives 65 + 66 + 2 = 133, which lies in
// chain 133 & 63 = 5. BA gives the same value, so equal hashes still need a name comparison.
std::uint32_t name_hash(const text_char* s) {
  std::uint32_t h = 0, n = 0;
  for (; *s; ++s, ++n) h += *s;
  return h + n;
}

void release_text_later(text_char* t) {
  if (!t) return;
  if (g_pp->text_streams == 0)
    std::free(t);
  else
    gm.dead_texts.push_back(t);
}

void release_macro_entry(MacroEntry* m) {
  // expand_macro names the outermost macro in its recursion message, so the pointer must not
  // outlive the entry.
  if (g_pp->outermost == m) g_pp->outermost = nullptr;
  if (g_pp->text_streams == 0)
    free_entry_now(m);
  else
    gm.dead_entries.push_back(m);
}

// Call this only when no text stream is left, since a stream may be reading one of these texts in
// place or pointing to one of these entries.
void release_deferred() {
  for (auto* m : gm.dead_entries) free_entry_now(m);
  for (auto* t : gm.dead_texts) std::free(t);
  gm.dead_entries.clear();
  gm.dead_texts.clear();
}

// Unlinks entries of the same name and then, unless remove_only is set, links a new one at the
// point where the walk stopped, which keeps equal hashes in name order. The new entry has no value
// yet; the caller has to set params and value. The name must not be the storage of an entry that
// is being removed.
MacroEntry* install_macro(const text_char* name, bool remove_only, bool* removed) {
  Shared& p = *g_pp;
  const std::int32_t h = static_cast<std::int32_t>(name_hash(name));
  MacroEntry** link = &p.macro_table[h & 63];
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

// Leaves the identifier in token_buffer even when the result is null, and callers depend on that.
// Null covers an unknown name, the painted macro and one that may not be expanded at this point.
MacroEntry* lookup_macro(text_char first) {
  read_identifier(first);
  const text_char* tb = g_pp->token_buffer;
  MacroEntry* m = find_entry(tb, static_cast<std::int32_t>(name_hash(tb)));
  return m && m != g_pp->painted && expandable(m) ? m : nullptr;
}

// Expands names until the next unit does not begin an expandable one, and returns that unit. Since
// a successful expansion is just another pushed stream, reading its first unit and looping is the
// rescan.
text_char expand_token(text_char c) {
  Shared& p = *g_pp;
  if (p.expansion_abandoned) {
    // The abandoned state has to last until the outermost expand_macro call has returned; cleared
    // earlier, the unwinding calls would start expanding again.
    if (p.macro_frames != 0) return c;
    p.expansion_abandoned = false;
  }
  // Reading from a file means that no replacement text is open, so the nesting count can start
  // afresh.
  if (p.cur && p.cur->file) p.expansion_depth = 0;
  while (char_class(c) == CL_LETTER) {
    MacroEntry* m = lookup_macro(c);
    if (!m) break;
    // A name in front of a paste mark is an operand and stays unexpanded. The mark is put back so
    // that the caller finds it with its own next_is_paste.
    if (next_is_paste()) {
      unget_char();
      break;
    }
    if (!expand_macro(m)) break;
    c = read_char();
  }
  return c;
}

void define_from_option(const char* name, std::size_t name_len, const char* value) {
  name_len = std::min<std::size_t>(name_len, 255);
  std::vector<text_char> n(name_len + 1, 0);
  for (std::size_t i = 0; i < name_len; ++i) n[i] = static_cast<unsigned char>(name[i]);
  MacroEntry* m = install_macro(n.data(), false, nullptr);
  // -1 marks a macro without a parameter list. The value is stored as plain text: unlike in
  // read_define, # and ## in it do not become marks.
  m->params = -1;
  set_value(m, tc_from8(value));
}

bool undefine_name(const char* name) {
  std::size_t len = std::min<std::size_t>(std::strlen(name), 255);
  std::vector<text_char> n(len + 1, 0);
  for (std::size_t i = 0; i < len; ++i) n[i] = static_cast<unsigned char>(name[i]);
  bool removed = false;
  install_macro(n.data(), true, &removed);
  return removed;
}

// Names are collected first because reinstalling them changes the chains being walked. Two names
// that agree in the first length units end as one macro, the one handled later replacing the
// other.
void cut_macro_names(unsigned length) {
  Shared& p = *g_pp;
  std::vector<MacroEntry*> long_names;
  for (MacroEntry* head : p.macro_table)
    for (MacroEntry* e = head; e; e = e->next)
      if (tc_len(e->name) > length) long_names.push_back(e);
  for (MacroEntry* e : long_names) {
    text_char* cut = tc_dup_n(e->name, length);
    text_char* value = e->value;
    const std::int32_t params = e->params;
    // The value moves to the new entry; without this the release of the old entry would free it.
    e->value = nullptr;
    // A copy is needed because install_macro goes on comparing with the name after it may have
    // freed the entry that owns it.
    text_char* whole = tc_dup(e->name);
    install_macro(whole, true, nullptr);  // releases e
    tc_free(whole);
    MacroEntry* m = install_macro(cut, false, nullptr);
    m->params = params;
    set_value(m, value);
    tc_free(cut);
  }
}

void install_predefined() {
  struct Row {
    const char* name;
    std::int32_t params;
    std::string value;
  };
  const Row rows[] = {{"__STDC__", -1, "1"},
                      {"__LINE__", -2, ""},
                      {"__FILE__", -3, ""},
                      {"__DATE__", -1, "\"" + g_pp->date_text + "\""},
                      {"__TIME__", -1, "\"" + g_pp->time_text + "\""}};
  for (const Row& r : rows) {
    // With -N counted before this runs (never, as options come later), the counts
    // would leave out __STDC__ (one -N) or the other four (two or more).
    if (r.params == -1 && std::strcmp(r.name, "__STDC__") == 0 && g_pp->n_without_digits != 0) continue;
    if (std::strcmp(r.name, "__STDC__") != 0 && g_pp->n_without_digits >= 2) continue;
    text_char* n = tc_from8(r.name);
    MacroEntry* m = install_macro(n, false, nullptr);
    tc_free(n);
    m->params = r.params;
    // Rows with -2 and -3 get no value, as expand_macro makes their text at each use from the
    // current line and file name.
    if (r.params == -1) set_value(m, tc_from8(r.value.c_str()));
  }
}

// ---- #define ----
void read_define() {
  Shared& p = *g_pp;
  text_char c = skip_spaces();
  if (char_class(c) != CL_LETTER) {
    alert_msg(MSG_PP_DEFINE_SYNTAX);
    return;
  }
  MacroEntry* m = lookup_macro(c);
  const bool existed = m != nullptr;
  text_char* old = nullptr;
  if (m) {
    old = m->value;
    // The old text is detached but kept, to be compared with the new one at the end. It is later
    // passed to release_text_later because an open stream may still be reading it.
    set_value(m, nullptr);
  } else {
    m = install_macro(p.token_buffer, false, nullptr);
  }
  FillRestore restore;
  // Offsets of the parameter names, which are kept in arg_buffer during the definition and dropped
  // by the FillRestore above.
  std::size_t param_start[31];
  int nparams = -1;
  bool reported_148 = false;
  // Only a parenthesis directly after the name opens a parameter list: F(x) takes one parameter,
  // while F (x) defines F as the text (x).
  c = read_char();
  if (c == '(') {
    nparams = 0;
    for (;;) {
      c = skip_spaces();
      if (c == ')') break;
      if (char_class(c) != CL_LETTER) {
        alert_msg(MSG_PP_DEFINE_SYNTAX);
        release_text_later(old);
        return;
      }
      read_identifier(c);
      if (nparams == 31) {
        if (!reported_148) alert_msg(MSG_PP_TOO_MANY_PARAMS);
        reported_148 = true;
      } else {
        param_start[nparams++] = p.arg_fill;
        for (const text_char* q = p.token_buffer; *q; ++q) arg_put(*q);
        arg_end();
      }
      c = skip_spaces();
      if (c == ',') continue;
      if (c == ')') break;
      alert_msg(MSG_PP_DEFINE_SYNTAX);
      release_text_later(old);
      return;
    }
    c = ' ';
  }
  if (char_class(c) == CL_SPACE) c = skip_spaces();
  const text_char* own_name = m->name;
  work_reset();
  std::size_t& fill = p.work_fill;
  text_char* wb = p.work_buffer;
  while (c != '\n' && c != 0) {
    if (c == '#') {
      text_char d = read_char();
      if (d == '#') {
        while (fill > 0 && char_class(wb[fill - 1]) == CL_SPACE) --fill;
        work_put(MARK_PASTE);
        c = skip_spaces();
        if (char_class(c) == CL_LETTER) continue;
        // The digits are closed by a second paste mark, so x ## 12 is stored as x, mark, 1, 2,
        // mark. The second mark ends the number when paste_tokens scans it, and paste_tokens then
        // consumes it.
        if (is_digit7(c)) {
          while (is_digit7(c)) {
            work_put(c);
            c = read_char();
          }
          work_put(MARK_PASTE);
          continue;
        }
        // The end of the line is no operand either: "##" ending a definition is reported.
        if (printable(c))
          alert_msg(MSG_PP_PASTE_PRINTABLE, static_cast<char>(c));
        else
          alert_msg(MSG_PP_PASTE_OTHER, static_cast<unsigned>(c));
        continue;
      }
      // A single # leaves just a mark. The operand goes through the loop as usual, so a parameter
      // turns into its own mark right behind, the pair that expand_macro looks for.
      c = d;
      if (char_class(c) == CL_SPACE) c = skip_spaces();
      work_put(MARK_STRINGIZE);
      continue;
    }
    const int cls = char_class(c);
    if (cls == CL_QUOTE) {
      const text_char q = c;
      // Makes the reader hand over units without looking for comments or line splices. The
      // constant is copied unit by unit, so parameter names inside it are not replaced.
      p.in_string = true;
      work_put(q);
      for (;;) {
        c = read_char();
        if (c == 0) break;
        work_put(c);
        if (c == q || c == '\n') break;
        if (c == '\\') {
          c = read_char();
          if (c == 0) break;
          work_put(c);
          c = 0x20;  // an escaped unit never ends the constant
        }
      }
      p.in_string = false;
      if (c != q) {
        alert_msg(MSG_PP_UNTERMINATED_QUOTE);
        if (c == '\n') p.marker_needed = true;
      }
      if (c == 0) break;
      c = read_char();
      continue;
    }
    if (cls == CL_SPACE) {
      if (!(fill > 0 && wb[fill - 1] == ' ')) work_put(' ');
      c = read_char();
      continue;
    }
    if (c == '\\') {
      work_put(c);
      c = read_char();
      if (c == 0) break;
      if (c == '\n') p.marker_needed = true;
      work_put(c);
      c = read_char();
      continue;
    }
    if (is_digit7(c)) {
      // Numbers are taken whole so that their letters are not mistaken for names: with a parameter
      // x, the x in 0x10 must remain as it is.
      scan_number(c, work_put);
      c = read_char();
      continue;
    }
    if (cls == CL_LETTER) {
      read_identifier(c);
      const text_char* tb = p.token_buffer;
      int k = -1;
      for (int i = 0; i < nparams && i < 31; ++i)
        if (tc_cmp(p.arg_buffer + param_start[i], tb) == 0) {
          k = i;
          break;
        }
      if (k >= 0) {
        // A parameter is stored by position: in F(a,b) the name b becomes MARK_PARAM + 1. Renaming
        // the parameters therefore does not change the stored text.
        work_put(static_cast<text_char>(MARK_PARAM + k));
      } else {
        // The macro's own name is marked when it is stored, so that rescanning the replacement
        // does not expand it again.
        if (tc_cmp(tb, own_name) == 0) work_put(MARK_NOEXPAND);
        for (const text_char* q = tb; *q; ++q) work_put(*q);
      }
      c = read_char();
      continue;
    }
    work_put(c);
    c = read_char();
  }
  // The line end goes back to the reader, so the caller still finds it after the definition.
  unget_char();
  if (fill > 0 && wb[fill - 1] == ' ') --fill;
  work_end();
  set_value(m, tc_dup_n(wb, fill));
  m->params = nparams;
  if (existed && (!old || tc_cmp(old, m->value) != 0)) alert_msg(MSG_PP_REDEFINED, tc_to8(m->name));
  release_text_later(old);
}

// ---- expansion ----
namespace {
// Counts the expand_macro calls in progress, also on early returns; expand_token needs a count of
// 0 before it clears expansion_abandoned.
struct FrameCount {
  FrameCount() { ++g_pp->macro_frames; }
  ~FrameCount() { --g_pp->macro_frames; }
};
}  // namespace

// Returns 1 after a replacement has been handled and 0 when the name is to stay as ordinary text
// or the expansion was given up. A pushed replacement raises the active count, which
// read_char_slow lowers again when that stream ends.
int expand_macro(MacroEntry* m) {
  Shared& p = *g_pp;
  if (p.expansion_abandoned) return 0;
  FrameCount frame;
  if (++p.expansion_depth == 1) p.outermost = m;
  if (p.expansion_depth >= 1000) {
    alert_msg(MSG_PP_RECURSION, tc_to8(m->name), p.outermost ? tc_to8(p.outermost->name) : std::string());
    while (p.cur && !p.cur->file) read_char();
    // The loop above stops only after it has taken a unit from the file, and that unit must not be
    // lost.
    unget_char();
    p.expansion_depth = 0;
    p.expansion_abandoned = true;
    return 0;
  }
  FillRestore restore;
  if (m->params == -2) {
    char num[16];
    std::snprintf(num, sizeof num, "%d", static_cast<int>(p.line));
    text_char* t = tc_from8(num);
    push_text(t);
    tc_free(t);
    return 1;
  }
  if (m->params == -3) {
    if (InputStream* f = innermost_file()) {
      std::vector<text_char> t{'"'};
      for (const text_char* q = file_display_name(f); *q; ++q) {
        // Backslashes are doubled because the name becomes a string constant: dir\a is pushed as
        // "dir\\a".
        if (*q == '\\') t.push_back('\\');
        t.push_back(*q);
      }
      t.push_back('"');
      t.push_back(0);
      push_text(t.data());
    }
    return 1;
  }
  if (m->params < -1) {
    alert_msg(MSG_PP_BAD_PARAM_COUNT, tc_to8(m->name));
    return 0;
  }
  std::size_t arg_start[31];
  int count = 0;
  if (m->params >= 0) {
    // The name ended an argument text: whether it is invoked is decided where its "("
    // is found, after that argument has ended.
    const bool ended_argument = at_argument_end();
    bool space = false, newline = false, passed = false, allowed = true;
    text_char c;
    for (;;) {
      c = read_char();
      // The first unit after the argument: the name counts as read in the text below.
      if (ended_argument && !passed) allowed = expandable(m);
      if (c == MARK_SEPARATOR || char_class(c) == CL_SPACE) {
        space = passed = true;
      } else if (c == '\n') {
        // The first line end can be pushed back if no parenthesis follows, but a second one is
        // lost, so the output needs a new line marker.
        if (newline) p.marker_needed = true;
        newline = passed = true;
        space = false;
      } else {
        break;
      }
    }
    if (c != '(' || !allowed) {
      if (!passed) {
        unget_char();
      } else {
        // The blanks may have come from streams that are gone by now, so they cannot be ungot. A
        // short text takes their place, with room for a line end, a space, the unit and the
        // terminator: a name followed by two line ends, a space and x pushes a line end, a space
        // and x.
        text_char t[4];
        int n = 0;
        if (newline) t[n++] = '\n';
        if (space) t[n++] = ' ';
        if (c) t[n++] = c;
        t[n] = 0;
        push_text(t);
      }
      return 0;
    }
    // Argument collection.
    const std::int32_t start_line = p.line;
    bool eof = false, discard = false;
    for (;;) {
      if (p.expansion_abandoned) return 0;
      c = read_char();
      while (c == '\n' || c == MARK_SEPARATOR || char_class(c) == CL_SPACE) {
        if (c == '\n') p.marker_needed = true;
        c = read_char();
      }
      if (p.expansion_abandoned) return 0;
      // Reached at once for F(), which leaves count at 0, and also for the parenthesis that the
      // collection loop put back after the last argument.
      if (c == ')') break;
      if (c == 0) {
        eof = true;
        break;
      }
      if (count == 31) {
        if (!discard) alert_msg(MSG_PP_TOO_MANY_ARGS);
        discard = true;
      }
      // After an overflow arg_fill can equal kArgUnits, so the start is held to the last unit,
      // where arg_end has put a 0.
      if (!discard) arg_start[count] = std::min(p.arg_fill, kArgUnits - 1);
      ++count;
      int depth = 0;
      // Blanks are remembered rather than stored: runs shrink to one space, and those before the
      // first or after the last unit vanish.
      bool pending_space = false, stored = false;
      auto store = [&](text_char u) {
        if (discard) return;
        if (pending_space && stored) arg_put(' ');
        pending_space = false;
        stored = true;
        arg_put(u);
      };
      // Once the 1000th expansion gave up, nothing more is read here.
      for (;; c = p.expansion_abandoned ? text_char(0) : read_past_marks()) {
        if (p.expansion_abandoned) return 0;
        if (c == 0) {
          eof = true;
          break;
        }
        if (c == '\n' || char_class(c) == CL_SPACE) {
          if (c == '\n') p.marker_needed = true;
          pending_space = true;
          continue;
        }
        const InputStream* s = p.cur;
        // Names that come from an argument or pushed-back text are expanded while they are
        // collected. Names from a file or a replacement text are stored as read and dealt with on
        // rescanning.
        if (s && !s->file && !s->macro) {
          c = expand_token(c);
          if (p.expansion_abandoned) return 0;
          if (c == 0) {
            eof = true;
            break;
          }
          if (c == '\n' || char_class(c) == CL_SPACE || c == MARK_SEPARATOR) {
            if (c == '\n') p.marker_needed = true;
            if (c != MARK_SEPARATOR) pending_space = true;
            continue;
          }
          if (char_class(c) == CL_LETTER) {
            const text_char* tb = p.token_buffer;
            while (*tb == MARK_NOEXPAND || *tb == MARK_SEPARATOR) ++tb;
            if (next_is_paste()) {
              // The joined text is pushed as a new stream, and the loop then reads it like other
              // input.
              paste_tokens(tb);
              continue;
            }
            if (tc_cmp(tb, m->name) == 0) store(MARK_NOEXPAND);
            for (const text_char* q = p.token_buffer; *q; ++q) store(*q);
            continue;
          }
        }
        if (c == '\\') {
          store(c);
          c = read_char();
          if (c == 0) {
            eof = true;
            break;
          }
          store(c);
          continue;
        }
        if (char_class(c) == CL_QUOTE) {
          store(c);
          // Within quotes, commas and parentheses are plain units, so F("a,b") has one argument.
          p.in_string = true;
          const text_char q = c;
          for (;;) {
            text_char d = read_char();
            if (d == q) {
              store(d);
              break;
            }
            if (d == '\n' || d == 0) {
              unget_char();
              break;
            }
            store(d);
            if (d == '\\') {
              d = read_char();
              if (d == 0) break;
              store(d);
            }
          }
          p.in_string = false;
          continue;
        }
        // A comma separates arguments at depth 0 only: F((a,b),c) has the two arguments (a,b) and
        // c.
        if (c == '(') {
          ++depth;
        } else if (c == ')') {
          if (depth == 0) {
            unget_char();  // read again as the end of the collection
            break;
          }
          --depth;
        } else if (c == ',' && depth == 0) {
          break;
        }
        store(c);
      }
      if (!discard) arg_end();
      if (eof) break;
    }
    if (eof) {
      alert_msg(MSG_PP_EOF_IN_ARGS, start_line);
      // The partly collected arguments are discarded; the expansion goes on as if none had been
      // given.
      count = 0;
    }
    if (count != m->params) alert_msg(MSG_PP_ARG_COUNT, tc_to8(m->name), count, m->params);
  }
  const int stored_args = std::min(count, 31);
  auto arg_text = [&](int k) -> const text_char* {
    return k < stored_args ? p.arg_buffer + arg_start[k] : nullptr;
  };
  // Build the expansion.
  InputStream* s;
  bool has_param = m->has_param;
  // Without # or ## the stored value is read in place, and parameter marks are resolved as the
  // reader meets them. With either, a separate text is built first, since those operands need the
  // argument as it was collected.
  if (!m->has_special) {
    s = push_shared_text(m->value ? m->value : kEmptyText, m->value ? m->value_len : 0);
  } else {
    s = push_stream(kLineUnits, nullptr);
    s->macro = m;  // messages raised while the text is built name the macro
    s->name = m->name;
    text_char* out = s->buf;
    std::size_t n = 0;
    const std::size_t max = kLineUnits - 1;
    bool reported = false;
    auto overflow = [&]() {
      if (!reported) alert_msg(MSG_PP_EXPANSION_TOO_LONG, tc_to8(m->name));
      reported = true;
    };
    auto put = [&](text_char u) {
      if (n < max)
        out[n++] = u;
      else
        overflow();
    };
    auto put_text = [&](const text_char* t) {
      if (!t) return;
      std::size_t len = tc_len(t);
      // An argument that does not fit is left out as a whole, not cut in the middle.
      if (n + len > max) {
        overflow();
        return;
      }
      std::memcpy(out + n, t, len * sizeof(text_char));
      n += len;
    };
    // Worked out again for the built text, because parameters used up by # or ## no longer need a
    // stored argument.
    has_param = false;
    const text_char* v = m->value;
    for (std::size_t i = 0; v[i]; ++i) {
      text_char u = v[i];
      if (u == MARK_STRINGIZE) {
        text_char d = v[i + 1];
        if (is_param_mark(d)) {
          ++i;
          const text_char* a = arg_text(d - MARK_PARAM);
          put('"');
          if (a)
            for (; *a; ++a) {
              // Quotes and backslashes get a backslash in front so that they survive in the new
              // constant: an argument a"b becomes "a\"b".
              if (*a == '"' || *a == '\\') put('\\');
              put(*a);
            }
          put('"');
        } else {
          alert_msg(MSG_PP_STRINGIZE);
          put('#');
          if (d) {
            put(d);
            ++i;
          }
        }
        continue;
      }
      if (u == MARK_PASTE) {
        // The left operand was already written as a parameter mark; it is taken back and replaced
        // by the unexpanded argument. For a ## b called with x and 1 the result is x, MARK_PASTE,
        // MARK_NOEXPAND, 1.
        if (n > 0 && is_param_mark(out[n - 1])) {
          int k = out[n - 1] - MARK_PARAM;
          --n;
          put_text(arg_text(k));
        }
        put(MARK_PASTE);
        text_char d = v[i + 1];
        if (is_param_mark(d)) {
          ++i;
          const text_char* a = arg_text(d - MARK_PARAM);
          if (!a || a[0] != MARK_NOEXPAND) put(MARK_NOEXPAND);
          put_text(a);
        }
        continue;
      }
      if (is_param_mark(u)) has_param = true;
      put(u);
    }
    out[n] = 0;
    s->text_len = static_cast<std::uint32_t>(n);
  }
  s->macro = m;
  s->name = m->name;
  // Raised after the text is built; from here on the name is blocked until the stream ends, except
  // while one of its arguments is being read.
  ++m->active;
  if (has_param && stored_args > 0 && m->params > 0) {
    std::size_t total = 0;
    const int np = m->params;
    for (int k = 0; k < np && k < stored_args; ++k) total += tc_len(arg_text(k)) + 1;
    // The arguments must move out of arg_buffer, which is rewound on return. One block holds the
    // pointers and then the texts, so a single free releases both: for x and 10 that is two
    // pointers and 2 + 3 units.
    char* block = static_cast<char*>(pp_alloc(sizeof(text_char*) * np + total * sizeof(text_char)));
    auto** args = reinterpret_cast<text_char**>(block);
    auto* texts = reinterpret_cast<text_char*>(block + sizeof(text_char*) * np);
    for (int k = 0; k < np; ++k) {
      if (k < stored_args) {
        args[k] = texts;
        texts = tc_copy(texts, arg_text(k)) + tc_len(arg_text(k)) + 1;
      } else {
        // A missing argument stays null, and substitute_argument then pushes nothing, so the
        // parameter reads as empty.
        args[k] = nullptr;
      }
    }
    s->args = args;
    s->nargs = static_cast<std::uint32_t>(np);
  }
  return 1;
}

// Called by the reader when it meets a parameter mark. The argument is pushed over the
// replacement, so reading carries on there and returns to the unit after the mark.
void substitute_argument(int k) {
  Shared& p = *g_pp;
  InputStream* s = p.cur;
  if (!s->macro || k >= s->macro->params) {
    alert_msg(MSG_PP_NO_SUCH_PARAM, k);
    if (!s->macro) return;
  }
  if (s->args && static_cast<std::uint32_t>(k) < s->nargs && s->args[k]) {
    text_char* a = s->args[k];
    InputStream* t = push_shared_text(a, static_cast<std::uint32_t>(tc_len(a)));
    t->arg_of = s->macro;
    // While its argument is read the macro does not count as active, so its name may be expanded
    // there. read_char_slow raises the count again at the end of the argument.
    --s->macro->active;
  }
}

int paste_tokens(const text_char* left) {
  Shared& p = *g_pp;
  std::vector<text_char> joined;
  while (*left == MARK_NOEXPAND) ++left;
  // The left operand is copied first because it usually lies in token_buffer, which expand_token
  // may overwrite on the next read.
  for (; *left; ++left) joined.push_back(*left);
  const std::size_t left_len = joined.size();
  std::vector<text_char> right;
  text_char c = expand_token(read_char());
  const int cls = char_class(c);
  if (cls == CL_LETTER) {
    const text_char* r = p.token_buffer;
    while (*r == MARK_NOEXPAND) ++r;
    for (; *r; ++r) right.push_back(*r);
  } else if (cls == CL_DIGIT) {
    // The previous target is put back after the scan, so the pointer does not keep referring to
    // this call's vector.
    std::vector<text_char>* outer = paste_right;
    paste_right = &right;
    scan_number(c, right_sink);
    paste_right = outer;
    next_is_paste();  // a number operand in a definition is closed by a second mark
  } else if (cls == CL_PLUS || cls == CL_MINUS || cls == CL_AMP || cls == CL_BAR || cls == CL_LESS ||
             cls == CL_GREATER) {
    right.push_back(c);
  } else {
    alert_msg(MSG_PP_PASTE_CLASS, static_cast<char>(c & 0xFF));
    // A unit that cannot be an operand is returned to the reader, and the left text is then pushed
    // alone.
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
