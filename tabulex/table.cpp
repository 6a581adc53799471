// The symbol table and its pool: entries are made on first sight, stored once and chained
// in their bucket; reference lists grow by kListStep; the table's limits end the run with
// their numbers.
#include "tabulex/table.h"

#include <cstring>

#include "common/alert.h"
#include "common/msgno.h"

namespace tabulex {
namespace {

// Pool requests are rounded to the machine word, at least 4 bytes, so that entries that
// follow a name stay aligned.
constexpr std::size_t kPoolAlign = alignof(void*) > 4 ? alignof(void*) : 4;

}  // namespace

std::unique_ptr<State> g_state = std::make_unique<State>();

[[noreturn]] void out_of_memory(std::size_t bytes) {
  // A size beyond 32 bits is reported as UINT32_MAX instead of being truncated.
  alert_fatal(MSG_TABULEX_OUT_OF_MEMORY, static_cast<std::uint32_t>(std::min<std::size_t>(bytes, UINT32_MAX)));
}

std::int64_t read_decimal(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_space(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::int64_t v = 0;
  for (; i < s.size() && is_digit(static_cast<unsigned char>(s[i])); ++i) {
    v = v * 10 + (s[i] - '0');
    // Clamping at 2^32 keeps long digit strings from overflowing v, while the result still shows
    // as too large for 32 bits.
    if (v > std::int64_t{1} << 32) v = std::int64_t{1} << 32;
  }
  return negative ? -v : v;
}

// Does not look for duplicates: the caller must have searched the chain at head, and h must be the
// name's hash, since find compares it before the text.
Entry* insert(Entry*& head, std::string_view name, std::uint8_t kind, std::uint32_t h) {
  State& s = g();
  if (s.entries.size() >= kMaxEntries) alert_fatal(MSG_TABULEX_TOO_MANY_ENTRIES);  // never overrun
  char* text = static_cast<char*>(s.pool.take(name.size() + 1));
  std::memcpy(text, name.data(), name.size());
  text[name.size()] = '\0';
  Entry* e = static_cast<Entry*>(s.pool.take(sizeof(Entry)));
  *e = Entry{head, text, static_cast<std::uint32_t>(name.size()), h,
             static_cast<std::uint32_t>(s.entries.size()), kind, 0, kListStep, nullptr};
  head = e;
  s.entries.push_back(e);
  s.longest_name = std::max(s.longest_name, e->length);
  return e;
}

// The first call allocates the capacity that insert set; later calls enlarge it by kListStep. The
// list may move, so pointers into refs do not survive an append.
void append_growing(Entry* symbol, const Ref& ref) {
  if (symbol->refs) {
    if (symbol->count > kListWarnAt) alert_msg(MSG_TABULEX_MANY_REFERENCES, symbol->text());
    symbol->capacity += kListStep;
  }
  const std::size_t bytes = std::size_t{symbol->capacity} * sizeof(Ref);
  void* grown = std::realloc(symbol->refs, bytes);
  if (!grown) out_of_memory(bytes);
  symbol->refs = static_cast<Ref*>(grown);
  symbol->refs[symbol->count++] = ref;
}

void source_file(std::string_view name) {
  State& s = g();
  for (const std::string& p : s.ignored)
    if (name.substr(0, p.size()) == p) {
      // The current file stays as it was; data_line drops references until a '~' line names a file
      // that is not ignored.
      s.ignoring = true;
      return;
    }
  s.current_file = lookup(name, kKindFile);
  s.longest_file = std::max(s.longest_file, s.current_file->length);
  s.ignoring = false;
}

// ---- pool ----

void* Pool::take(std::size_t size) {
  // Rounds up to a multiple: with 8-byte alignment, 13 becomes 16 and 16 stays 16.
  size = (size + kPoolAlign - 1) / kPoolAlign * kPoolAlign;
  if (size == 0) size = kPoolAlign;
  // An oversized request gets its own block, and the current block continues to serve later small
  // ones.
  if (size > kBlockSize) {
    void* own = std::calloc(size, 1);
    if (!own) out_of_memory(size);
    blocks_.push_back(own);
    return own;
  }
  // The tail of the old block is given up, but the block stays in blocks_ for release.
  if (size > left_) {
    void* block = std::calloc(kBlockSize, 1);
    if (!block) out_of_memory(kBlockSize);
    blocks_.push_back(block);
    next_ = static_cast<char*>(block);
    left_ = kBlockSize;
  }
  void* p = next_;
  next_ += size;
  left_ -= size;
  return p;
}

// Invalidates every pointer from take. Reference lists come from realloc and are not among these
// blocks.
void Pool::release() {
  for (void* b : blocks_) std::free(b);
  blocks_.clear();
  next_ = nullptr;
  left_ = 0;
}

// ---- settings and lookups ----

std::uint32_t name_hash(std::string_view name) {
  std::uint32_t h = 0;
  // read_lines computes the same hash inline, so both must change together. "ab" gives 2 * 97 + 98
  // = 292; unsigned wraparound leaves only the last 32 bytes with any effect.
  for (unsigned char c : name) h = 2 * h + c;
  return h;
}

bool exclusion_matches(std::string_view prefix, std::string_view name) {
  if (prefix.empty() || prefix.size() > name.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto p = static_cast<unsigned char>(prefix[i]);
    const auto n = static_cast<unsigned char>(name[i]);
    // Prefix "L0" matches "L7x" but not "Lab"; a digit in the prefix stands for any digit.
    if (p != n && !(is_digit(p) && is_digit(n))) return false;
  }
  return true;
}

void reset() { g_state = std::make_unique<State>(); }

void set_page(std::int16_t length, std::int16_t width) {
  g().page_length = length;
  g().page_width = width;
}
void set_heading(std::string_view heading) { g().heading = heading; }
void add_ignored_prefix(std::string_view prefix) { g().ignored.insert(g().ignored.begin(), std::string(prefix)); }
void add_exclusion(std::string_view prefix) { g().exclusions.emplace_back(prefix); }

// Never creates an entry. The kind is compared because a file and a symbol of the same name share
// a bucket.
Entry* find(std::string_view name, std::uint8_t kind) {
  const std::uint32_t h = name_hash(name);
  for (Entry* e = g().buckets[h % kBuckets]; e; e = e->next)
    if (e->hash == h && e->kind() == kind && e->text() == name) return e;
  return nullptr;
}
Entry* entry(std::uint32_t index) { return index < g().entries.size() ? g().entries[index] : nullptr; }
std::uint32_t entry_count() { return static_cast<std::uint32_t>(g().entries.size()); }

}  // namespace tabulex
