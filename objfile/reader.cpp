// Record framing shared by the readers of object files.
#include "objfile/reader.h"

#include <algorithm>
#include <cstring>

namespace objfile {

// Hands out bytes from a stream, a stream with a read-ahead buffer, or memory; read_record cuts
// them into records, header first, then body. The buffer is refilled only once it is used up, so
// nothing is lost between calls, and offset_ counts delivered bytes only.
std::size_t Input::read(std::uint8_t* dst, std::size_t n) {
  std::size_t got = 0;
  if (file_ && !ahead_.empty()) {
    while (got < n) {
      if (ahead_pos_ == ahead_len_) {
        ahead_pos_ = 0;
        ahead_len_ = std::fread(ahead_.data(), 1, ahead_.size(), file_);
        if (ahead_len_ == 0) break;
      }
      const std::size_t k = std::min(n - got, ahead_len_ - ahead_pos_);
      std::memcpy(dst + got, ahead_.data() + ahead_pos_, k);
      ahead_pos_ += k;
      got += k;
    }
  } else if (file_) {
    got = std::fread(dst, 1, n, file_);
  } else {
    got = std::min(n, mem_.size() - mem_pos_);
    if (got) std::memcpy(dst, mem_.data() + mem_pos_, got);
    mem_pos_ += got;
  }
  offset_ += got;
  return got;
}

// A failed stream read only looks short, so read_record answers end_of_input or truncated; this
// tells the two causes apart.
bool Input::error() const { return file_ && std::ferror(file_); }

Read read_record(Input& in, Record& rec, const Limits& limits) {
  // Callers reuse rec, so stale values are cleared first; buf keeps old bytes, but body() shows
  // only body_read of them.
  rec.type = 0;
  rec.length = 0;
  rec.body_read = 0;
  rec.header_read = in.read(rec.header.data(), kHeaderSize);
  if (rec.header_read < kHeaderSize) return Read::end_of_input;
  rec.type = rec.header[2];
  rec.length = static_cast<std::uint16_t>(rec.header[0] | rec.header[1] << 8);
  if (rec.type == 0 || rec.type > limits.max_type) return Read::bad_type;
  // The length is unsigned, so 8000h and above are simply too long.
  if (rec.length > limits.max_body || rec.length > kMaxBody) return Read::too_long;
  rec.body_read = in.read(rec.buf.data(), rec.length);
  if (rec.body_read < rec.length) return Read::truncated;
  return Read::ok;
}

}  // namespace objfile
