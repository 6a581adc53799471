// The object-file writer: records built field by field in any byte order, with their
// lengths computed, and the text description that the mkobj tool turns into a file.
// Tests and examples build their object files with it; no binary fixture is hand-made.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objfile/record.h"

namespace mkobj {

// A record body under construction; numbers go in the writer's current byte order.
class BodyBuilder {
 public:
  explicit BodyBuilder(const objfile::ByteOrder& order) : order_(order) {}
  BodyBuilder& u8(std::uint8_t v) { b_.push_back(v); return *this; }
  BodyBuilder& u16(std::uint16_t v);
  BodyBuilder& u32(std::uint32_t v);
  BodyBuilder& str(std::string_view s) { raw(s); b_.push_back(0); return *this; }  // with its NUL
  BodyBuilder& raw(std::string_view s) { b_.insert(b_.end(), s.begin(), s.end()); return *this; }
  BodyBuilder& bytes(std::span<const std::uint8_t> d) { b_.insert(b_.end(), d.begin(), d.end()); return *this; }
  BodyBuilder& fill(std::size_t n, std::uint8_t v) { b_.insert(b_.end(), n, v); return *this; }
  const std::vector<std::uint8_t>& data() const { return b_; }

 private:
  objfile::ByteOrder order_;
  std::vector<std::uint8_t> b_;
};

// An object file under construction.
class Writer {
 public:
  const objfile::ByteOrder& order() const { return order_; }
  void set_order(const objfile::ByteOrder& o) { order_ = o; }
  BodyBuilder body() const { return BodyBuilder(order_); }
  // Appends header and body. The header length is the body's size unless `length` is given
  // (for malformed files); an IDENT body of 6 bytes or more sets the order for what follows.
  void record(std::uint8_t type, std::span<const std::uint8_t> body, long length = -1);
  void record(std::uint8_t type, const BodyBuilder& b, long length = -1) { record(type, b.data(), length); }
  void raw(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  const std::vector<std::uint8_t>& bytes() const { return out_; }

 private:
  objfile::ByteOrder order_;
  std::vector<std::uint8_t> out_;
};

struct Error {
  unsigned line = 0;
  std::string text;
};
// Turns a text description (format in tools/MKOBJ.md) into the file's bytes.
bool build(std::string_view description, std::vector<std::uint8_t>& out, Error& err);

}  // namespace mkobj
