// The cross-reference lister. Data lines name a source file ('~'), a definition ('#') or a
// reference; symbols and source files share one hash table of 16001 buckets, names are
// stored once in pool blocks, and the listing is printed page by page after all input.
#include "tabulex/tabulex.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <system_error>

#include "common/alert.h"
#include "common/msgno.h"
#include "common/osdep.h"
#include "common/program.h"
#include "common/startup.h"

namespace tabulex {
namespace {

// Pool requests are rounded to the machine word, at least 4 bytes, so that entries that
// follow a name stay aligned.
constexpr std::size_t kPoolAlign = alignof(void*) > 4 ? alignof(void*) : 4;

[[noreturn]] void out_of_memory(std::size_t bytes) {
  alert_msg(MSG_TABULEX_OUT_OF_MEMORY, static_cast<std::uint32_t>(std::min<std::size_t>(bytes, UINT32_MAX)));
  program_exit(1);  // 157 is fatal; this is only reached with a catalogue that says otherwise
}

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
std::unique_ptr<State> g_state = std::make_unique<State>();
State& g() { return *g_state; }

constexpr bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// A decimal number as the C library's atoi reads it (leading white space, a sign, digits),
// kept within 32 bits.
std::int64_t read_decimal(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_space(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::int64_t v = 0;
  for (; i < s.size() && is_digit(static_cast<unsigned char>(s[i])); ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > std::int64_t{1} << 32) v = std::int64_t{1} << 32;
  }
  return negative ? -v : v;
}
std::int32_t to_int32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// A new entry at the head of its chain.
Entry* insert(Entry*& head, std::string_view name, std::uint8_t kind, std::uint32_t h) {
  State& s = g();
  if (s.entries.size() >= kMaxEntries) {
    alert_msg(MSG_TABULEX_TOO_MANY_ENTRIES);
    program_exit(1);  // fatal in every catalogue; the table is never overrun
  }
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
inline Entry* lookup(std::string_view name, std::uint8_t kind, std::uint32_t h) {
  Entry*& head = g().buckets[h % kBuckets];
  for (Entry* e = head; e; e = e->next)
    if (e->hash == h && e->kind() == kind && e->text() == name) return e;
  return insert(head, name, kind, h);
}
Entry* lookup(std::string_view name, std::uint8_t kind) { return lookup(name, kind, name_hash(name)); }

// A reference appended to a full list (or the first one): the list grows by kListStep.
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

inline void add_reference(Entry* symbol, std::int32_t line, std::uint8_t flags) {
  State& s = g();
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

void source_file(std::string_view name) {
  State& s = g();
  for (const std::string& p : s.ignored)
    if (name.substr(0, p.size()) == p) {
      s.ignoring = true;
      return;
    }
  s.current_file = lookup(name, kKindFile);
  s.longest_file = std::max(s.longest_file, s.current_file->length);
  s.ignoring = false;
}

// Reference lines are taken in batches: the table slots that each line will touch (its
// bucket, the entry at the head of that bucket, the end of that entry's reference list) are
// requested from memory a step ahead of their use, so that the lookups of a large input do
// not wait on memory one by one. The lines are then taken in order as data_line would take
// them, reference lines with the name, hash and number already read.
class Batch {
 public:
  void line(std::string_view l) {  // a line for data_line
    items_[n_] = Item{l.data(), static_cast<std::uint32_t>(l.size()), 0, 0, kWhole};
    if (++n_ == kSize) run();
  }
  void reference(const char* name, std::size_t length, std::uint32_t h, std::int32_t number, std::uint8_t flags) {
    prefetch(&g().buckets[h % kBuckets]);
    items_[n_] = Item{name, static_cast<std::uint32_t>(length), h, number, flags};
    if (++n_ == kSize) run();
  }
  void run() {
    State& s = g();
    for (std::size_t i = 0; i < n_; ++i)
      if (items_[i].flags != kWhole)
        if (const Entry* e = s.buckets[items_[i].hash % kBuckets]) {
          prefetch(e->name);
          if (e->count) prefetch(e->refs + e->count - 1);
        }
    for (std::size_t i = 0; i < n_; ++i) {
      const Item& it = items_[i];
      if (it.flags == kWhole)
        data_line(std::string_view(it.text, it.length));
      else if (!s.ignoring)
        add_reference(lookup(std::string_view(it.text, it.length), kKindSymbol, it.hash), it.number, it.flags);
    }
    n_ = 0;
  }

 private:
  static void prefetch([[maybe_unused]] const void* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#endif
  }
  struct Item {
    const char* text;  // the name, or the whole line
    std::uint32_t length;
    std::uint32_t hash;
    std::int32_t number;
    std::uint8_t flags;  // kDefinition, or kWhole for a line for data_line
  };
  static constexpr std::size_t kSize = 32;
  static constexpr std::uint8_t kWhole = 0xff;
  Item items_[kSize];
  std::size_t n_ = 0;
};

constexpr auto kSpaceTable = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = is_space(static_cast<unsigned char>(c));
  return t;
}();

// The lines of [p, end), where end[-1] is a line end, read as data_line reads them. Every
// scan stops at a line end at the latest, so none passes end.
void read_lines(const char* p, const char* end, Batch& batch) {
  const auto byte = [](const char* q) { return static_cast<unsigned char>(*q); };
  while (p < end) {
    const char* nl;
    if (*p == '~') {
      nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      batch.line(std::string_view(p, static_cast<std::size_t>(nl - p)));
      p = nl + 1;
      continue;
    }
    std::uint8_t flags = 0;
    if (*p == '#') {
      flags = kDefinition;
      ++p;
    }
    // The name ends at white space; a CR ends it as any white space does, and so the number.
    const char* name = p;
    std::uint32_t h = 0;
    for (; !kSpaceTable[byte(p)]; ++p) h = 2 * h + byte(p);
    const auto length = static_cast<std::size_t>(p - name);
    // The number is read from the character after the one that ended the name; a line that
    // ends with the name reads as line 0. Digits up to the line end are read here, anything
    // else as read_decimal reads it.
    std::int64_t v = 0;
    if (*p == '\n') {
      nl = p;
    } else {
      const char* d = p + 1;
      for (; is_digit(byte(d)); ++d) {
        v = v * 10 + (*d - '0');
        if (v > std::int64_t{1} << 32) v = std::int64_t{1} << 32;
      }
      if (*d == '\n') {
        nl = d;
      } else {
        nl = static_cast<const char*>(std::memchr(d, '\n', static_cast<std::size_t>(end - d)));
        v = read_decimal(std::string_view(p + 1, static_cast<std::size_t>(nl - (p + 1))));
      }
    }
    if (length) batch.reference(name, length, h, to_int32(v), flags);  // no name: nothing to list
    p = nl + 1;
  }
}

// ---- the listing ----

// Buffered output with the few conversions the listing uses, written out in large pieces.
class Out {
 public:
  explicit Out(std::FILE* f) : f_(f) {}
  void put(char c) {
    if (n_ == sizeof buf_) flush();
    buf_[n_++] = c;
  }
  void put(std::string_view s) {
    while (!s.empty()) {
      if (n_ == sizeof buf_) flush();
      const std::size_t k = std::min(s.size(), sizeof buf_ - n_);
      std::memcpy(buf_ + n_, s.data(), k);
      n_ += k;
      s.remove_prefix(k);
    }
  }
  void spaces(std::int64_t k) {
    while (k > 0) {
      if (n_ == sizeof buf_) flush();
      const std::size_t m = static_cast<std::size_t>(std::min<std::int64_t>(k, static_cast<std::int64_t>(sizeof buf_ - n_)));
      std::memset(buf_ + n_, ' ', m);
      n_ += m;
      k -= static_cast<std::int64_t>(m);
    }
  }
  // "%-*s"
  void left(std::string_view s, std::int64_t width) {
    put(s);
    spaces(width - static_cast<std::int64_t>(s.size()));
  }
  // "%*s": a negative width pads on the right, as printf does.
  void right(std::string_view s, std::int64_t width) {
    if (width < 0) return left(s, -width);
    spaces(width - static_cast<std::int64_t>(s.size()));
    put(s);
  }
  // "%<width>d"
  void number(std::int64_t v, std::int64_t width) {
    if (width == 5 && v >= 0 && v <= 99999 && sizeof buf_ - n_ >= 5) {  // the common case of a reference
      number5(buf_ + n_, static_cast<std::uint32_t>(v));
      n_ += 5;
      return;
    }
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    right(std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)), width);
  }
  // A reference: "%5d" and its mark.
  void reference(std::int32_t line, char mark) {
    if (line >= 0 && line <= 99999 && sizeof buf_ - n_ >= 6) {
      number5(buf_ + n_, static_cast<std::uint32_t>(line));
      buf_[n_ + 5] = mark;
      n_ += 6;
      return;
    }
    number(line, 5);
    put(mark);
  }
  // The first k bytes of a slot of kSlot bytes.
  static constexpr std::size_t kSlot = 64;
  void slot(const char* text, std::size_t k) {
    if (sizeof buf_ - n_ < kSlot) return put(std::string_view(text, k));
    std::memcpy(buf_ + n_, text, kSlot);
    n_ += k;
  }
  // The first columns of a line: `name` and `file`, each padded to its width.
  void columns(std::string_view name, std::size_t name_width, std::string_view file, std::size_t file_width) {
    if (name_width + file_width > sizeof buf_ - n_) flush();
    if (name_width + file_width > sizeof buf_ - n_ || name.size() > name_width || file.size() > file_width) {
      left(name, static_cast<std::int64_t>(name_width));  // wider than the buffer: piece by piece
      left(file, static_cast<std::int64_t>(file_width));
      return;
    }
    char* p = buf_ + n_;
    if (!name.empty()) std::memcpy(p, name.data(), name.size());  // a continuation has no name
    std::memset(p + name.size(), ' ', name_width - name.size());
    p += name_width;
    if (!file.empty()) std::memcpy(p, file.data(), file.size());
    std::memset(p + file.size(), ' ', file_width - file.size());
    n_ += name_width + file_width;
  }
  bool flush() {
    if (n_ && std::fwrite(buf_, 1, n_, f_) != n_) failed_ = true;
    n_ = 0;
    return !failed_;
  }
  bool finish() { return flush() && std::fflush(f_) == 0 && !std::ferror(f_); }

 private:
  // v (below 100000) right-aligned in p[0, 5).
  static void number5(char* p, std::uint32_t v) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    const std::uint32_t high = v / 100;
    std::memcpy(p + 3, kPairs + 2 * (v % 100), 2);
    std::memcpy(p + 1, kPairs + 2 * (high % 100), 2);
    p[0] = static_cast<char>('0' + high / 100);
    // Leading zeros become spaces; the last digit stays.
    for (int i = 0; i < 4 && p[i] == '0'; ++i) p[i] = ' ';
  }
  std::FILE* f_;
  bool failed_ = false;
  std::size_t n_ = 0;
  char buf_[1 << 18];
};

class Pages {
 public:
  explicit Pages(Out& out) : out_(out) {}
  bool open() const { return counter_ != 0; }
  void new_line() {
    if (!counter_) return;
    out_.put('\n');
    if (++counter_ + 5 == g().page_length) {
      out_.put('\f');
      counter_ = 0;
    }
  }
  void page_start() {
    if (counter_) return;
    ++page_;
    const std::string& heading = g().heading;
    out_.put("\n\nCross reference listing: ");
    out_.put(heading);
    out_.right("Page", std::int64_t{g().page_width} - static_cast<std::int64_t>(heading.size()) - 38);
    out_.put(' ');
    out_.number(page_, 3);
    out_.put("\n\n\n");
    counter_ = 5;
  }

 private:
  Out& out_;
  std::int64_t counter_ = 0;  // lines on the open page; 0 when no page is open
  std::int64_t page_ = 0;
};

bool excluded(std::string_view name) {
  for (const std::string& p : g().exclusions)
    if (exclusion_matches(p, name)) return true;
  return false;
}

// A reference as a key that sorts as (file name, line): the file's rank in name order, the
// line, and a definition before a plain use of the same line (so that the one shown carries
// the mark).
std::uint64_t reference_key(std::uint64_t rank, const Ref& r) {
  return rank << 33 | std::uint64_t{static_cast<std::uint32_t>(r.line) ^ 0x80000000u} << 1 |
         ((r.flags & kDefinition) ? 0u : 1u);
}

// Puts the references of the listed symbols in print order, in their own lists. They are
// distributed by file, in name order, and then back to their symbols; both steps keep the
// order of reading, so each symbol's references come by file and, within a file, in the order
// read, which is usually the order of the lines already. A symbol whose references are not
// in order after that is sorted on its own.
void sort_references(const std::vector<Entry*>& listed, const std::vector<Entry*>& sorted,
                     const std::vector<std::uint32_t>& rank) {
  std::vector<std::size_t> at(sorted.size() + 1, 0);  // by file rank: where its references go
  std::size_t total = 0;
  for (const Entry* e : listed) {
    total += e->count;
    for (std::uint32_t i = 0; i < e->count; ++i) ++at[rank[e->refs[i].file] + 1];
  }
  for (std::size_t r = 1; r < at.size(); ++r) at[r] += at[r - 1];
  const std::vector<std::size_t> file_start(at);
  // By file: each reference with the position of its symbol in `listed` (below 16000).
  const std::unique_ptr<Ref[]> by_file(new Ref[total]);
  for (std::size_t j = 0; j < listed.size(); ++j) {
    const Entry* e = listed[j];
    for (std::uint32_t i = 0; i < e->count; ++i) {
      const Ref& r = e->refs[i];
      by_file[at[rank[r.file]]++] = Ref{r.line, static_cast<std::uint16_t>(j), r.flags};
    }
  }
  // Back to the symbols, noting those whose lines in a file were not read in order.
  std::vector<Ref*> next(listed.size());
  for (std::size_t j = 0; j < listed.size(); ++j) next[j] = listed[j]->refs;
  std::vector<std::uint64_t> last(listed.size(), 0);
  std::vector<bool> unsorted(listed.size(), false);
  for (std::size_t r = 0; r + 1 < file_start.size(); ++r) {
    const auto file = static_cast<std::uint16_t>(sorted[r]->index);
    for (std::size_t i = file_start[r]; i < file_start[r + 1]; ++i) {
      const Ref& ref = by_file[i];
      const std::uint64_t key = reference_key(r, ref);
      if (key < last[ref.file]) unsorted[ref.file] = true;
      last[ref.file] = key;
      *next[ref.file]++ = Ref{ref.line, file, ref.flags};
    }
  }
  const auto before = [&rank](const Ref& a, const Ref& b) {
    return reference_key(rank[a.file], a) < reference_key(rank[b.file], b);
  };
  for (std::size_t j = 0; j < listed.size(); ++j)
    if (unsorted[j]) std::sort(listed[j]->refs, listed[j]->refs + listed[j]->count, before);
}

// The first columns of the lines after a symbol's first: the empty name column and the file
// name padded to its column, made once for each file when the two fit in a slot.
class Columns {
 public:
  Columns() {
    const State& s = g();
    if (name_width + file_width > Out::kSlot) return;
    text_.assign(s.entries.size() * Out::kSlot, ' ');
    for (const Entry* e : s.entries)
      if (e->kind() == kKindFile && e->length) {
        if (e->length > s.longest_file) {
          text_.clear();
          return;
        }
        std::memcpy(&text_[std::size_t{e->index} * Out::kSlot + name_width], e->name, e->length);
      }
  }
  const std::size_t name_width = std::size_t{g().longest_name} + 2;
  const std::size_t file_width = std::size_t{g().longest_file} + 2;
  // null when the columns are written piece by piece
  const char* of(std::uint16_t file) const {
    return text_.empty() ? nullptr : text_.data() + std::size_t{file} * Out::kSlot;
  }

 private:
  std::vector<char> text_;
};

void print_symbol(const Entry* sym, const Columns& columns, Out& out, Pages& pages) {
  const State& s = g();
  const std::size_t name_width = columns.name_width;
  const std::size_t file_width = columns.file_width;
  const auto indent = static_cast<std::int64_t>(name_width + file_width);
  std::uint32_t file = UINT32_MAX;
  std::int64_t last = -1;
  std::int64_t w = 0;
  bool first = true;
  for (const Ref& ref : std::span<const Ref>(sym->refs, sym->count)) {
    if (ref.file != file) {
      if (w) {
        pages.new_line();
        pages.page_start();
      }
      if (const char* slot = first ? nullptr : columns.of(ref.file))
        out.slot(slot, name_width + file_width);
      else
        out.columns(first ? sym->text() : std::string_view(), name_width, s.entries[ref.file]->text(), file_width);
      first = false;
      w = indent;
      file = ref.file;
    } else if (ref.line == last) {
      continue;  // a line is shown once per file
    }
    if (w + 8 > s.page_width) {
      pages.new_line();
      pages.page_start();
      out.spaces(indent);
      w = indent;
    }
    out.reference(ref.line, ref.flags & kDefinition ? '#' : ' ');
    w += 6;
    last = ref.line;
  }
  if (w) pages.new_line();
}

// ---- the output file ----

// The listing goes to a fresh file beside the target, which replaces the target only when
// complete, so an existing listing is never lost to a failed run. Devices, pipes and
// other files that are not plain files are written directly.
struct Output {
  std::FILE* f = nullptr;
  std::string target;
  std::string temp;  // empty when writing directly
};

Output open_output(const std::string& name) {
  namespace fs = std::filesystem;
  Output o;
  o.target = name;
  std::error_code ec;
  fs::path path(name);
  if (fs::is_symlink(path, ec)) {
    fs::path real = fs::canonical(path, ec);
    if (!ec) path = real;
  }
  const fs::file_status st = fs::status(path, ec);
  const bool plain = !fs::exists(st) || fs::is_regular_file(st);
  if (plain && fs::exists(st)) {
    // Replacing goes through the directory; the file itself must still be writable.
    std::FILE* probe = std::fopen(path.string().c_str(), "r+");
    if (!probe) {
      alert_msg(MSG_CANT_OPEN, "output", name);
      program_exit(1);
    }
    std::fclose(probe);
  }
  if (plain && !fs::is_symlink(fs::symlink_status(path, ec))) {
    const std::string dir = path.parent_path().string();
    if (auto t = temp_file_name_in(dir.empty() ? std::string(".") : dir)) {
      if ((o.f = std::fopen(t->c_str(), "w"))) {
        o.temp = *t;
        o.target = path.string();
        // The new listing keeps the permissions of the one it replaces.
        const fs::perms perms =
            fs::exists(st) ? st.permissions()
                           : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read;
        fs::permissions(*t, perms, ec);
        return o;
      }
      std::remove(t->c_str());
    }
  }
  o.f = std::fopen(name.c_str(), "w");
  if (!o.f) {
    alert_msg(MSG_CANT_OPEN, "output", name);
    program_exit(1);
  }
  return o;
}

void close_output(Output& o, bool written, const std::string& name) {
  const bool closed = std::fclose(o.f) == 0;
  if (!written || !closed) {
    if (!o.temp.empty()) std::remove(o.temp.c_str());
    alert_msg(MSG_WRITE_FAILED, name);
    program_exit(1);
  }
  if (!o.temp.empty() && file_replace(o.temp.c_str(), o.target.c_str()) != 0) {
    std::remove(o.temp.c_str());
    alert_msg(MSG_WRITE_FAILED, name);
    program_exit(1);
  }
}

std::int16_t option_number(std::string_view value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(to_int32(read_decimal(value))));
}

void unrecognized(const char* arg) {
  std::fprintf(stderr, "Unrecognized switch %s\n", arg);
  std::fflush(stderr);
}

}  // namespace

// ---- pool ----

void* Pool::take(std::size_t size) {
  size = (size + kPoolAlign - 1) / kPoolAlign * kPoolAlign;
  if (size == 0) size = kPoolAlign;
  if (size > kBlockSize) {
    void* own = std::calloc(size, 1);
    if (!own) out_of_memory(size);
    blocks_.push_back(own);
    return own;
  }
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

void Pool::release() {
  for (void* b : blocks_) std::free(b);
  blocks_.clear();
  next_ = nullptr;
  left_ = 0;
}

// ---- the pieces ----

std::uint32_t name_hash(std::string_view name) {
  std::uint32_t h = 0;
  for (unsigned char c : name) h = 2 * h + c;
  return h;
}

bool exclusion_matches(std::string_view prefix, std::string_view name) {
  if (prefix.empty() || prefix.size() > name.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto p = static_cast<unsigned char>(prefix[i]);
    const auto n = static_cast<unsigned char>(name[i]);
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

Entry* find(std::string_view name, std::uint8_t kind) {
  const std::uint32_t h = name_hash(name);
  for (Entry* e = g().buckets[h % kBuckets]; e; e = e->next)
    if (e->hash == h && e->kind() == kind && e->text() == name) return e;
  return nullptr;
}
Entry* entry(std::uint32_t index) { return index < g().entries.size() ? g().entries[index] : nullptr; }
std::uint32_t entry_count() { return static_cast<std::uint32_t>(g().entries.size()); }

void data_line(std::string_view line) {
  State& s = g();
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a CR LF line end
  if (line.empty()) return;
  if (line[0] == '~') return source_file(line.substr(1));
  if (s.ignoring) return;
  std::uint8_t flags = 0;
  if (line[0] == '#') {
    flags = kDefinition;
    line.remove_prefix(1);
  }
  std::size_t end = 0;
  while (end < line.size() && !is_space(static_cast<unsigned char>(line[end]))) ++end;
  if (end == 0) return;  // no name: nothing to list
  // The number is read from the character after the one that ended the name; a line that
  // ends with the name reads as line 0.
  const std::int32_t number = to_int32(read_decimal(line.substr(std::min(end + 1, line.size()))));
  add_reference(lookup(line.substr(0, end), kKindSymbol), number, flags);
}

void read_data(std::FILE* in, const char* name) {
  std::string carry;  // a line that continues into the next piece
  static char buf[1 << 20];
  Batch batch;
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
    const char* p = buf;
    const char* const e = buf + n;
    if (!carry.empty()) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
      if (!nl) {
        carry.append(p, n);
        continue;
      }
      carry.append(p, static_cast<std::size_t>(nl - p));
      data_line(carry);
      carry.clear();
      p = nl + 1;
    }
    const char* last = e;  // just after the last line end of the piece
    while (last > p && last[-1] != '\n') --last;
    read_lines(p, last, batch);
    batch.run();  // the lines point into buf, which the next read overwrites
    carry.append(last, static_cast<std::size_t>(e - last));
  }
  if (std::ferror(in)) {  // a directory, for one: it cannot be opened as a data file
    alert_msg(MSG_CANT_OPEN, "input", name);
    program_exit(1);
  }
  if (!carry.empty()) data_line(carry);
}

bool read_stop_list(std::FILE* in) {
  std::string word;
  for (int c; (c = std::getc(in)) != EOF;) {
    if (!is_space(static_cast<unsigned char>(c))) {
      word += static_cast<char>(c);
      continue;
    }
    if (!word.empty()) lookup(word, kKindSymbol)->flags |= kStopListed;
    word.clear();
  }
  if (!word.empty()) lookup(word, kKindSymbol)->flags |= kStopListed;
  return !std::ferror(in);
}

bool write_listing(std::FILE* f) {
  State& s = g();
  std::vector<Entry*> sorted(s.entries);
  std::sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) { return a->text() < b->text(); });
  std::vector<std::uint32_t> rank(sorted.size());  // by index of creation: position in name order
  for (std::uint32_t i = 0; i < sorted.size(); ++i) rank[sorted[i]->index] = i;
  std::vector<Entry*> listed;
  for (Entry* e : sorted)
    if (e->kind() == kKindSymbol && !(e->flags & kStopListed) && !excluded(e->text())) listed.push_back(e);
  sort_references(listed, sorted, rank);
  const Columns columns;
  Out out(f);
  Pages pages(out);
  for (std::size_t j = 0; j < listed.size(); ++j) {
    if (j) pages.new_line();
    pages.page_start();
    print_symbol(listed[j], columns, out, pages);
  }
  if (pages.open()) out.put('\f');
  return out.finish();
}

namespace {

int run_listing(int argc, char** argv) {
  alert_set_component("tabulex");
  State& s = g();
  std::string output;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string_view arg = argv[i];
    switch (common_option(arg, CommonOptionRow{})) {
      case CommonResult::handled:
        continue;
      case CommonResult::unknown:
        unrecognized(argv[i]);
        continue;
      case CommonResult::not_long:
        break;
    }
    const std::string_view value = arg.substr(std::min<std::size_t>(2, arg.size()));
    switch (arg.size() < 2 ? '\0' : arg[1]) {
      case 'o': case 'O':
        output = value;
        break;
      case 's': case 'S': {
        std::FILE* stop = std::fopen(argv[i] + 2, "r");
        const bool read = stop && read_stop_list(stop);  // a directory opens here but cannot be read
        if (stop) std::fclose(stop);
        if (!read) {
          std::fprintf(stderr, "Can't open stoplist file %s\n", argv[i] + 2);
          std::fflush(stderr);
        }
        break;
      }
      case 'h': case 'H':
        s.heading = value;
        break;
      case 'l': case 'L':
        s.page_length = option_number(value);
        break;
      case 'p': case 'P':
        s.page_width = option_number(value);
        break;
      case 'f': case 'F':
        add_ignored_prefix(value);
        break;
      case 'x': case 'X':
        add_exclusion(value);
        break;
      default:
        unrecognized(argv[i]);
        break;
    }
  }
  if (i == argc) {
    std::fputs("Usage: tabulex [-Ooutfile] [-Sstoplist] input_file ...\n", stderr);
    std::fflush(stderr);
    return 1;
  }
  if (s.heading.empty()) s.heading = argv[i];
  for (; i < argc; ++i) {
    std::FILE* in = std::fopen(argv[i], "r");
    if (!in) {
      alert_msg(MSG_CANT_OPEN, "input", argv[i]);
      program_exit(1);
    }
    read_data(in, argv[i]);
    std::fclose(in);
  }
  if (output.empty()) {
    if (!write_listing(stdout)) {
      alert_msg(MSG_WRITE_FAILED, "(standard output)");
      program_exit(1);
    }
  } else {
    Output o = open_output(output);
    const bool written = write_listing(o.f);
    close_output(o, written, output);
  }
  return alert_failed();
}

}  // namespace

int run(int argc, char** argv) {
  try {
    return run_listing(argc, argv);
  } catch (const std::bad_alloc&) {  // a container of the standard library could not grow
    out_of_memory(0);
  }
}

}  // namespace tabulex
