// Input specifications ([r<start>-[<end>]][s<shift>],file) and the readers that load the
// inputs into the image: Intel HEX (records 00 to 05) and Motorola S-records (S0 to S9),
// one record a line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace romweave {

inline constexpr unsigned kMaxInputs = 5;

enum class InputFormat : std::uint8_t { none, hex, srec };

// An execution start address as a record gave it: HEX type 03 (segment:offset, `cs_ip`
// holds both halves) or 05, S-record S7, S8 or S9. `linear` is the byte address.
struct StartAddress {
  bool set = false;
  std::uint8_t type = 0;  // 3 or 5 for HEX, 7, 8 or 9 for S-records
  std::uint32_t cs_ip = 0;
  std::uint32_t linear = 0;
};

struct InputDesc {
  std::string name;
  std::uint32_t record_no = 0;  // records begun (lines that start a record)
  std::uint32_t line_no = 0;
  // The address records in force: the base they give (a segment's value times 16, or the
  // upper 16 bits of a linear address) and whether data offsets wrap inside the segment.
  std::uint32_t base = 0;
  bool segmented = false;
  std::FILE* stream = nullptr;
  std::uint8_t forced = 0;  // kForced or 0
  std::int32_t shift = 0;
  std::uint32_t range_start = 0, range_end = 0xFFFFFFFFu;
  // What the input held, for the log.
  InputFormat format = InputFormat::none;
  std::uint16_t types_seen = 0;  // bit n: record type n (HEX 00 to 05, S0 to S9)
  std::uint32_t records_read = 0;  // records taken (a wrong checksum included)
  std::uint32_t data_records = 0;  // S1, S2 and S3 records, for S5 and S6
  StartAddress start;
  bool ended = false;  // the end record was read
};

// Reads range, shift and file name from an argument ('+' already removed). Raises 941
// for a malformed range or shift; the fields read stay set.
void parse_input_spec(std::string_view arg, InputDesc& d, std::uint32_t unit);
// Takes one input argument: 958 beyond five, opens the file (141), names its owner code.
void add_input(std::string_view arg, bool forced, std::uint32_t unit);
unsigned input_count();
const InputDesc& input(unsigned index);

// The lines of one input, from a file or from memory, without their line ends.
class HexSource {
 public:
  explicit HexSource(std::FILE* f) : file_(f) {}
  // A file read into a buffer that the caller keeps from one file to the next (made at the
  // first read when empty), so that later files read into memory that is mapped already.
  HexSource(std::FILE* f, std::unique_ptr<char[]>& buffer) : file_(f), buffer_(&buffer) {}
  HexSource(const char* data, std::size_t size) : data_(data), size_(size), at_eof_(true) {}
  HexSource(const HexSource&) = delete;
  HexSource& operator=(const HexSource&) = delete;
  // The next line (a CR before its LF left out); false at the end of the input.
  bool line(std::string_view& out);
  // The next line when it has exactly n characters before its line end and all of them are
  // buffered: a record whose length its count tells, taken without a search for the line end.
  bool line_of(std::size_t n, std::string_view& out) {
    if (skipping_ || size_ - pos_ < n + 2) return false;
    const char* p = data_ + pos_;
    const std::size_t end = p[n] == '\n' ? n + 1 : p[n] == '\r' && p[n + 1] == '\n' ? n + 2 : 0;
    if (end == 0) return false;
    out = {p, n};
    pos_ += end;
    return true;
  }
  // The next n characters when they are buffered, else null.
  const char* peek(std::size_t n) const { return size_ - pos_ >= n ? data_ + pos_ : nullptr; }
  bool read_failed() const { return failed_; }

 private:
  bool refill();
  std::FILE* file_ = nullptr;
  const char* data_ = nullptr;
  std::size_t size_ = 0, pos_ = 0;
  bool at_eof_ = false, failed_ = false, skipping_ = false;
  // Left uninitialised: every byte used is read into it first.
  std::unique_ptr<char[]> own_;
  std::unique_ptr<char[]>* buffer_ = &own_;
};

// Reads records until the end record or the end of the source; the first record decides
// the format (':' Intel HEX, 'S' S-records).
void read_hex(HexSource& src, InputDesc& d, unsigned index);
void read_all_inputs();
// The start address kept for the output (that of the first input which gives one), and
// the name of that input.
const StartAddress& kept_start();
const std::string& kept_start_name();
void inputs_close_all();
void inputs_reset_for_tests();

}  // namespace romweave
