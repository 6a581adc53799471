// The macro table and expansion: #define, -D and -U, and the expansion of invocations as
// new input streams whose parameter marks the reader replaces by their arguments.
#pragma once
#include <cstddef>
#include <cstdint>

#include "defrin/text16.h"

namespace defrin {

struct MacroEntry;

// Reads an identifier from `first` into the token buffer and returns its macro when it may
// be expanded where the reader stands, else none.
MacroEntry* lookup_macro(text_char first);
// While `c` begins an identifier naming an expandable macro, expands it and reads on;
// returns the first unit not expanded (for an identifier its text is in the token buffer).
text_char expand_token(text_char c);
namespace macros_detail {
extern std::uint32_t g_made;
}
// Invocations replaced so far; a change across expand_token means it replaced a name.
inline std::uint32_t expansions_made() { return macros_detail::g_made; }
// After a token whose text is `left`: when "##" follows, joins it with the next token and
// pushes the result to be read again. Returns 1 if it did.
int paste_tokens(const text_char* left);
// #define: the definition on the rest of the directive line.
void read_define();
// #undef of the identifier in the token buffer.
void undefine_token();
// -D: an object-like macro with `value` taken as written.
void define_object(const char* name, std::size_t name_len, const char* value);
// __LINE__ (kind -2) and __FILE__ (kind -3).
void define_special(const char* name, std::int32_t kind);
bool undefine_name(const char* name);
// Names given with -D are kept whole until the significant length is known.
void cut_macro_names(unsigned length);

// The reader's side of an expansion.
std::int32_t macro_param_count(const MacroEntry* m);
void macro_text_ended(MacroEntry* m);
void macro_argument_begins(MacroEntry* m);
void macro_argument_ended(MacroEntry* m);
void release_deferred();

void macros_reset();
// For the fuzz target: a run whose expansions push more than `units` of replacement text
// in all ends there (with status 1), so that a runaway input costs bounded time. 0 (the
// default) sets no bound. It holds for every later run.
void limit_expansion_for_tests(std::uint64_t units);

}  // namespace defrin
