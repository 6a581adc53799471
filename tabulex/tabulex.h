// The cross-reference lister: reads the compiler's and assembler's cross-reference data,
// merges it into one table of symbols and source files, and prints an alphabetical,
// paginated listing of where every symbol is defined and used.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tabulex {

inline constexpr std::uint32_t kBuckets = 16001;
inline constexpr std::uint32_t kMaxEntries = 16000;
inline constexpr std::uint32_t kListStep = 20;      // reference lists grow by this many
inline constexpr std::uint32_t kListWarnAt = 5415;  // a full list longer than this is reported
inline constexpr std::size_t kBlockSize = 32768;

inline constexpr std::uint8_t kKindFile = 0;
inline constexpr std::uint8_t kKindSymbol = 1;
inline constexpr std::uint8_t kStopListed = 4;
inline constexpr std::uint8_t kDefinition = 8;

// Names, entries and list cells are carved out of 32 KB blocks. A request is rounded up to
// the word size; one larger than a block gets a block of its own; when the current block
// cannot hold a request a fresh one is started and the rest of the old one stays unused.
class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() { release(); }
  void* take(std::size_t size);
  void release();
  std::size_t blocks() const { return blocks_.size(); }
  std::size_t left() const { return left_; }  // bytes still free in the current block

 private:
  std::vector<void*> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

struct Ref {
  std::int32_t line;
  std::uint16_t file;  // the source file's entry, by its index in the order of creation
  std::uint8_t flags;  // kDefinition
};
struct Entry {
  Entry* next;  // hash chain
  const char* name;
  std::uint32_t length;
  std::uint32_t hash;   // the full hash, compared before the names
  std::uint32_t index;  // position in the order of creation
  std::uint8_t flags;   // kind in the low two bits, kStopListed
  std::uint32_t count;
  std::uint32_t capacity;
  Ref* refs;  // a separate allocation, grown by kListStep
  std::string_view text() const { return {name, length}; }
  std::uint8_t kind() const { return flags & 3; }
};

// h = 2h + b over the bytes, in unsigned 32 bits; the bucket is h mod kBuckets.
std::uint32_t name_hash(std::string_view name);
// Each prefix character equals the name's, or both are digits; an empty prefix matches nothing.
bool exclusion_matches(std::string_view prefix, std::string_view name);

// The run, from the arguments to the exit status.
int run(int argc, char** argv);

// The pieces of the run, for tests and the fuzz target.
void reset();
void set_page(std::int16_t length, std::int16_t width);
void set_heading(std::string_view heading);
void add_ignored_prefix(std::string_view prefix);
void add_exclusion(std::string_view prefix);
bool read_stop_list(std::FILE* in);  // false when reading failed
void read_data(std::FILE* in, const char* name);
void data_line(std::string_view line);
Entry* find(std::string_view name, std::uint8_t kind);  // null when absent
Entry* entry(std::uint32_t index);
std::uint32_t entry_count();
// Sorts and prints the listing, leaving each symbol's references in print order; false when
// writing failed.
bool write_listing(std::FILE* out);
// Writes the listing to the named file, or to the standard output when the name is empty;
// a failure ends the run.
void write_output(const std::string& name);

}  // namespace tabulex
