// Output files that replace their target only when complete: bytes go to a temporary file
// in the target's directory, which is renamed over the target once everything is written.
// Writes are buffered and may move to any offset; failures are reported by number.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace romform {

class OutFile {
 public:
  // Opens a fresh temporary beside `target`; false if it cannot be created.
  bool open(const std::string& target, bool binary);
  bool is_open() const { return f_ != nullptr; }
  void write(const void* data, std::size_t n);
  void write(std::string_view s) { write(s.data(), s.size()); }
  void put(std::uint8_t b) {
    if (len_ < buf_.size() && pos_ == buf_pos_ + len_) {
      buf_[len_++] = b;
      ++pos_;
      if (pos_ > size_) size_ = pos_;
      return;
    }
    write(&b, 1);
  }
  // Room for n bytes at the current position, to be filled and then taken with advance().
  std::uint8_t* room(std::size_t n) {
    if (pos_ != buf_pos_ + len_ || buf_.size() - len_ < n) make_room();
    return buf_.data() + len_;
  }
  void advance(std::size_t n) {
    len_ += n;
    pos_ += n;
    if (pos_ > size_) size_ = pos_;
  }
  void seek(std::uint64_t offset);
  std::uint64_t tell() const { return pos_; }
  std::uint64_t size() const { return size_; }
  // Zero bytes up to `length` when the file is shorter.
  void extend(std::uint64_t length);
  // Flushes, closes and renames over the target; false when closing or renaming fails.
  bool commit();
  // Closes without keeping anything (the temporary is removed at exit).
  void abandon();
  const std::string& target() const { return target_; }

 private:
  void flush();
  void make_room();
  std::FILE* f_ = nullptr;
  bool text_ = false;  // written in text mode: strictly in order, never positioned
  std::string target_, temp_;
  std::vector<std::uint8_t> buf_;
  std::uint64_t buf_pos_ = 0;  // file offset of buf_[0]
  std::size_t len_ = 0;
  std::uint64_t pos_ = 0, size_ = 0;
};

// Renames a finished temporary over its target, which keeps its permissions.
bool replace_file(const std::string& temp, const std::string& target);

// The main output file of the run.
extern OutFile g_out;

}  // namespace romform
