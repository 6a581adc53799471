// Record framing: one loop that every reader of object files shares. It reads a header,
// checks the type against the reader's range and the length against its limit, reads the
// body into a fixed buffer and answers with a status; the caller picks the message.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "objfile/record.h"

namespace objfile {

enum class Read { ok, end_of_input, bad_type, too_long, truncated };

struct Limits {
  std::uint8_t max_type = kLastType;   // types 1 to max_type are accepted
  std::uint16_t max_body = kMaxBody;   // longest body accepted
};

struct Record {
  std::array<std::uint8_t, kHeaderSize> header{};  // as read, length low byte first
  std::uint8_t type = 0;
  std::uint16_t length = 0;        // the header's body length
  std::size_t header_read = 0;     // header bytes read (below 3 at the end of the input)
  std::size_t body_read = 0;       // body bytes read (below length when truncated)
  std::array<std::uint8_t, kMaxBody> buf{};
  std::span<const std::uint8_t> body() const { return {buf.data(), body_read}; }
  Body cursor(const ByteOrder& order) const { return Body(body(), order); }
};

// Where records come from: an open stream or bytes in memory.
class Input {
 public:
  explicit Input(std::FILE* f) : file_(f) {}
  // Reads ahead into the caller's buffer: fewer, larger reads for a reader that takes the
  // stream from start to end and does nothing else with it.
  Input(std::FILE* f, std::span<std::uint8_t> read_ahead) : file_(f), ahead_(read_ahead) {}
  explicit Input(std::span<const std::uint8_t> bytes) : mem_(bytes) {}
  // Reads up to n bytes; fewer only at the end of the input (or on a read error).
  std::size_t read(std::uint8_t* dst, std::size_t n);
  std::uint64_t offset() const { return offset_; }
  bool error() const;

 private:
  std::FILE* file_ = nullptr;
  std::span<std::uint8_t> ahead_;
  std::size_t ahead_pos_ = 0, ahead_len_ = 0;
  std::span<const std::uint8_t> mem_;
  std::size_t mem_pos_ = 0;
  std::uint64_t offset_ = 0;
};

// Reads one record. The checks run in the order type, length, body, and stop at the first
// failure: with bad_type or too_long the body is not read at all.
Read read_record(Input& in, Record& rec, const Limits& limits);

// A record that a reader cannot go past, as its program reports it: the message number and
// the type and length that the header gave.
struct Failure {
  unsigned msg = 0;
  unsigned type = 0;
  unsigned length = 0;
};
// The message numbers with which a program reports the statuses that are failures.
struct ReadMessages {
  unsigned bad_type = 0, too_long = 0, truncated = 0;
};
// For bad_type, too_long and truncated: `fail` gets the status's message and the record's
// type and length, and the answer is true. ok and end_of_input answer false.
inline bool read_failed(Read r, const Record& rec, const ReadMessages& msgs, Failure& fail) {
  unsigned msg = 0;
  switch (r) {
    case Read::bad_type: msg = msgs.bad_type; break;
    case Read::too_long: msg = msgs.too_long; break;
    case Read::truncated: msg = msgs.truncated; break;
    case Read::ok: case Read::end_of_input: return false;
  }
  fail = {msg, rec.type, rec.length};
  return true;
}

}  // namespace objfile
