// Input specifications ([r<start>-[<end>]][s<shift>],file) and the Intel HEX reader
// (records 00, 01 and 04) that loads them into the image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace romweave {

inline constexpr unsigned kMaxInputs = 5;

struct InputDesc {
  std::string name;
  std::uint32_t record_no = 0;
  std::uint32_t load = 0;
  std::FILE* stream = nullptr;
  std::uint8_t forced = 0;  // kForced or 0
  std::int32_t shift = 0;
  std::uint32_t range_start = 0, range_end = 0xFFFFFFFFu;
};

// Reads range, shift and file name from an argument ('+' already removed). Raises 941
// for a malformed range or shift; the fields read stay set.
void parse_input_spec(std::string_view arg, InputDesc& d, std::uint32_t unit);
// Takes one input argument: 958 beyond five, opens the file (141), names its owner code.
void add_input(std::string_view arg, bool forced);
unsigned input_count();
const InputDesc& input(unsigned index);

// Characters of one input, from a file or from memory.
class HexSource {
 public:
  explicit HexSource(std::FILE* f) : file_(f) {}
  HexSource(const char* data, std::size_t size) : data_(data), size_(size) {}
  // The next n characters when they are already buffered, else null.
  const char* peek(std::size_t n) const { return size_ - pos_ >= n ? data_ + pos_ : nullptr; }
  void skip(std::size_t n) { pos_ += n; }
  int get() {
    if (pos_ == size_ && !refill()) return EOF;
    return static_cast<unsigned char>(data_[pos_++]);
  }

 private:
  bool refill();
  std::FILE* file_ = nullptr;
  const char* data_ = nullptr;
  std::size_t size_ = 0, pos_ = 0;
  std::string buffer_;
};

// Reads records until the end-of-file record or the end of the source.
void read_hex(HexSource& src, InputDesc& d, unsigned index);
void read_all_inputs();
void inputs_close_all();
void inputs_reset_for_tests();

}  // namespace romweave
