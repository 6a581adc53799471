// The table that tabulex builds from its inputs: symbols and source file names share one
// hash table of 16001 buckets, names and entries are carved out of pool blocks, and each
// symbol has its growing list of references. Inside the tool only: the reader fills it, the
// listing prints it.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tabulex/tabulex.h"

namespace tabulex {

// Ends the run with message 157 (bytes requested; 0 when a standard container failed).
[[noreturn]] void out_of_memory(std::size_t bytes);

struct State {
  Entry* buckets[kBuckets] = {};
  std::vector<Entry*> entries;  // every entry, in the order of creation
  Pool pool;
  std::uint32_t longest_name = 0;
  std::uint32_t longest_file = 0;
  Entry* current_file = nullptr;
  bool ignoring = false;
  std::vector<std::string> ignored;     // -F prefixes, newest first
  std::vector<std::string> exclusions;  // -X prefixes
  std::string heading;
  std::int16_t page_length = 66;
  std::int16_t page_width = 80;

  ~State() {
    for (Entry* e : entries) std::free(e->refs);
  }
};
extern std::unique_ptr<State> g_state;
inline State& g() { return *g_state; }

constexpr bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// A decimal number as the C library's atoi reads it (leading white space, a sign, digits),
// kept within 32 bits.
std::int64_t read_decimal(std::string_view s);
inline std::int32_t to_int32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// A new entry at the head of its chain (message 309 when the table is full).
Entry* insert(Entry*& head, std::string_view name, std::uint8_t kind, std::uint32_t h);
// The entry of that name and kind, made when it is not there yet.
// The hot paths pass the state they hold, so that it is not loaded again after every store.
inline Entry* lookup(State& s, std::string_view name, std::uint8_t kind, std::uint32_t h) {
  Entry*& head = s.buckets[h % kBuckets];
  for (Entry* e = head; e; e = e->next)
    if (e->hash == h && e->kind() == kind && e->text() == name) return e;
  return insert(head, name, kind, h);
}
inline Entry* lookup(std::string_view name, std::uint8_t kind) { return lookup(g(), name, kind, name_hash(name)); }

// A reference appended to a full list (or the first one): the list grows by kListStep.
void append_growing(Entry* symbol, const Ref& ref);

// A reference to symbol from the current source file; the same file and line read one
// after the other is one reference, with the flags of both.
inline void add_reference(State& s, Entry* symbol, std::int32_t line, std::uint8_t flags) {
  if (!s.current_file) s.current_file = lookup("", kKindFile);  // references before any '~' line
  const auto file = static_cast<std::uint16_t>(s.current_file->index);
  if (symbol->count > 0) {
    Ref& last = symbol->refs[symbol->count - 1];
    if (last.file == file && last.line == line) {
      last.flags |= flags;
      return;
    }
  }
  if (!symbol->refs || symbol->count == symbol->capacity) return append_growing(symbol, Ref{line, file, flags});
  symbol->refs[symbol->count++] = Ref{line, file, flags};
}

// A '~' line: the source file the following lines belong to, unless it is ignored (-F).
void source_file(std::string_view name);

}  // namespace tabulex
