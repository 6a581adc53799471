// The run configuration and the readers of the image options (-CK, -FILL, -FIND,
// -SERIAL, -STRING, -FORMAT). Each reader fills one descriptor of a bounded table.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace romweave {

template <class T, std::size_t N>
class Table {
  std::array<T, N> v_{};
  std::size_t n_ = 0;

 public:
  static constexpr std::size_t capacity = N;
  // The next free slot, or null when the table is full.
  T* add() { return n_ == N ? nullptr : &(v_[n_++] = T{}); }
  std::span<T> items() { return {v_.data(), n_}; }
  std::span<const T> items() const { return {v_.data(), n_}; }
  std::size_t size() const { return n_; }
};

// A descriptor whose fields could not all be read is kept in its slot but not applied.
struct CkDesc {
  bool active = true;
  std::uint32_t dest = 0, start = 0, end = 0;
  std::uint32_t value = 0;  // initial value, then the result
  bool has_initial = false;  // '+' given: for a CRC it replaces the model's initial value
  bool has_width = false;    // 'w' given: else a CRC is as wide as its model
  bool big_endian = false;
  bool done = false;
  unsigned width = 2;
  int algorithm = 1;
  std::uint32_t trail_code = 0;
  std::uint8_t trail_count = 0;
  bool forced = false;
};

struct FillDesc {
  bool active = true;
  std::uint32_t start = 0, end = 0;
  unsigned count = 0;
  std::array<std::uint8_t, 8> pattern{};
  bool data_only = false;
};

// Codes, masks and values hold up to eight bytes.
struct FindDesc {
  bool active = true;
  unsigned width = 0;
  std::uint64_t code = 0, mask = 0;
  unsigned matches = 0;
  bool warn = false;
  std::uint64_t start = 0;  // the first position, rounded up to the alignment
  std::uint32_t end = 0;
  std::uint32_t align = 1;
  std::uint64_t replace_code = 0, replace_mask = 0;
  std::string title = "OPCode";
};

struct SerialDesc {
  bool active = true;
  std::uint32_t address = 0;
  std::uint64_t value = 0;
  unsigned count = 0;
  std::int32_t repetitions = 1;
  std::uint64_t increment = 0;
  std::uint32_t interval = 0;
  bool forced = false;
};

struct StringDesc {
  bool active = true;
  std::uint32_t address = 0;
  std::string text;
  std::uint32_t trail_code = 0;
  std::uint8_t trail_count = 0;
  bool forced = false;
};

enum class Format { inhx8m, inhx32, inhx032 };

struct Config {
  std::uint32_t unit = 1;
  Table<CkDesc, 3> ck;
  Table<FillDesc, 6> fill;
  Table<FindDesc, 3> find;
  Table<SerialDesc, 4> serial;
  Table<StringDesc, 4> strings;
  Format format = Format::inhx32;
  unsigned record_length = 16;
  std::string out_name;    // the last -O<file>
  bool out_empty = false;  // an -O with no name was given
  std::string log_name;
  bool log = false;
  bool forced = false;      // the forced-storage mark of the argument being read
  bool help_asked = false;  // -HELP was reached: the run ends with the help
};

Config& config();
void config_reset_for_tests();

// Scaling of option addresses by the addressing unit.
inline std::uint32_t scale_start(std::uint64_t a) { return std::uint32_t(a) * config().unit; }
inline std::uint32_t scale_end(std::uint64_t a) { return std::uint32_t(a) * config().unit + config().unit - 1; }

void read_ck(std::string_view arg, bool forced);
void read_fill(std::string_view arg);
void read_find(std::string_view arg);
void read_serial(std::string_view arg, bool forced);
void read_string(std::string_view arg, bool forced);
void read_format(std::string_view arg);

// Message 941 for the help entry of that name.
void usage_error(std::string_view entry_name);

}  // namespace romweave
