// The listing: the symbols in name order, each with its references by file name and line,
// in pages with a heading; written through a large buffer with the few conversions the
// layout needs.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "tabulex/table.h"

namespace tabulex {
namespace {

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
    if (++counter_ + 5 == length_) {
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
  const std::int64_t length_ = g().page_length;  // kept here: new_line runs for every line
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
  const std::int64_t page_width = g().page_width;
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
        out.columns(first ? sym->text() : std::string_view(), name_width, g().entries[ref.file]->text(), file_width);
      first = false;
      w = indent;
      file = ref.file;
    } else if (ref.line == last) {
      continue;  // a line is shown once per file
    }
    if (w + 8 > page_width) {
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

}  // namespace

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

}  // namespace tabulex
