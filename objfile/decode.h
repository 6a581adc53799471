// Field-by-field decoding of record bodies: the IDENT record, one entry of each list
// record, and expressions. Every decoder reads through a Body, so a malformed body gives
// zeros and short strings, clears the cursor's ok() and never reads outside the body.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "objfile/record.h"

namespace objfile {

struct Ident {
  ByteOrder order;
  std::string_view machine;
  bool has_version = false;  // two bytes follow the machine name's NUL
  std::uint8_t major = 0, minor = 0;
};
// Missing order bytes read as 0.
Ident decode_ident(std::span<const std::uint8_t> body);

struct TextHeader {
  std::uint32_t address = 0;
  std::string_view psect;
  std::span<const std::uint8_t> data;
  bool ok = false;  // false: the body is shorter than 5 plus the psect name
};
TextHeader decode_text(std::span<const std::uint8_t> body, const ByteOrder& order);

// One entry of each list record, read from the cursor's position.
struct RelocEntry {
  std::uint16_t offset = 0;
  std::uint8_t kind_width = 0;
  std::string_view target;  // a name; for the expression kinds the expression follows
  unsigned kind() const { return kind_width >> 4; }
  unsigned width() const { return kind_width & 0x0F; }
  bool has_expression() const { return reloc_kind_is_expression(kind()); }
};
// Reads offset, kind and width, and the target name unless the kind carries an expression,
// which the caller then decodes (decode_expr) from the cursor.
RelocEntry read_reloc_head(Body& b);

struct SymEntry {
  std::uint32_t value = 0;
  std::uint16_t flags = 0;
  std::size_t flags_pos = 0;  // body offset of the flags field
  std::string_view psect, name;
};
SymEntry read_sym(Body& b);

struct XsymEntry {
  std::uint32_t value = 0;
  std::uint16_t flags = 0, segment = 0;
  std::string_view psect, name;
};
XsymEntry read_xsym(Body& b);

struct SegmentEntry {
  std::uint32_t size = 0, base = 0;
  std::uint16_t selector = 0;
  std::uint32_t extra = 0;  // the u32 at entry offset 12
  std::string_view name;
};
SegmentEntry read_segment(Body& b);

struct SignatEntry {
  std::uint16_t signature = 0;
  std::string_view name;
};
SignatEntry read_signat(Body& b);

struct FninfoEntry {
  std::uint8_t kind = 0;
  bool decodable = false;  // false: the rest of the record cannot be interpreted
  std::string_view first, second;
  std::uint16_t value16 = 0;
  std::uint32_t size1 = 0, size2 = 0;
};
FninfoEntry read_fninfo(Body& b);

struct DabsEntry {
  std::uint8_t space = 0;
  std::uint32_t address = 0, size = 0;
};
DabsEntry read_dabs(Body& b);

struct XpsectInfo {
  std::uint32_t size = 0;
  std::uint16_t reloc = 0, sel = 0;
  std::uint8_t space = 0, delta = 0, type = 0;
  std::string_view name;
  bool has_class = false, has_with = false;  // the string starts inside the body
  std::string_view cls, with;
};
XpsectInfo decode_xpsect(std::span<const std::uint8_t> body, const ByteOrder& order);

struct PsectlimInfo {
  std::uint32_t limit = 0;
  std::string_view name;
};
PsectlimInfo decode_psectlim(std::span<const std::uint8_t> body, const ByteOrder& order);

// One expression item as stored.
struct ExprItem {
  std::uint8_t code = 0;
  std::uint32_t value = 0;   // code 3
  std::string_view name;     // codes with a name or key after them
};
enum class ExprEnd { terminator, ge, end_of_body };

// Decodes items up to and including the terminator (code 0) or code 18, calling
// on_item for every item but code 0. The cursor is left after the terminator. A body that
// ends first gives end_of_body.
template <class F>
ExprEnd decode_expr(Body& b, F&& on_item) {
  while (b.more()) {
    ExprItem it;
    it.code = b.u8();
    if (it.code == EX_END) return ExprEnd::terminator;
    switch (expr_code_info(it.code).tail) {
      case ExprTail::u32: it.value = b.u32(); break;
      case ExprTail::name: it.name = b.cstr(); break;
      case ExprTail::none: break;
    }
    on_item(it);
    if (it.code == EX_GE) return ExprEnd::ge;
  }
  return ExprEnd::end_of_body;
}

}  // namespace objfile
