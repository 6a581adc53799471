// The reader of cross-reference data and stop lists. Data is read in 1 MB pieces and
// scanned once: name, hash and number together, with the table lookups of a batch of lines
// started a step ahead of their use; data_line is the same reading for one line.
#include <array>
#include <cstring>
#include <string>

#include "common/alert.h"
#include "common/msgno.h"
#include "tabulex/table.h"

namespace tabulex {
namespace {

// Reference lines are taken in batches: the table slots that each line will touch (its
// bucket, the entry at the head of that bucket, the end of that entry's reference list) are
// requested from memory a step ahead of their use, so that the lookups of a large input do
// not wait on memory one by one. The lines are then taken in order as data_line would take
// them, reference lines with the name, hash and number already read.
class Batch {
 public:
  explicit Batch(State& s) : s_(s) {}
  void line(std::string_view l) {  // a line for data_line
    items_[n_] = Item{l.data(), static_cast<std::uint32_t>(l.size()), 0, 0, kWhole};
    if (++n_ == kSize) run();
  }
  void reference(const char* name, std::size_t length, std::uint32_t h, std::int32_t number, std::uint8_t flags) {
    prefetch(&s_.buckets[h % kBuckets]);
    items_[n_] = Item{name, static_cast<std::uint32_t>(length), h, number, flags};
    if (++n_ == kSize) run();
  }
  void run() {
    State& s = s_;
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
        add_reference(s, lookup(s, std::string_view(it.text, it.length), kKindSymbol, it.hash), it.number, it.flags);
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
  State& s_;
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

}  // namespace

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
  add_reference(s, lookup(line.substr(0, end), kKindSymbol), number, flags);
}

void read_data(std::FILE* in, const char* name) {
  std::string carry;  // a line that continues into the next piece
  static char buf[1 << 20];
  Batch batch(g());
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
  if (std::ferror(in)) alert_fatal(MSG_READ_FAILED, name);  // never taken for the end of the data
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

}  // namespace tabulex
