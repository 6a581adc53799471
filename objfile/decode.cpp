// Decoding of record bodies, field by field.
#include "objfile/decode.h"

namespace objfile {

// Turns the bytes of a record body into plain structs by reading fields strictly in stored order
// through a Body cursor. The decode_ functions take a whole body and make their own cursor; the
// read_ functions advance the caller's cursor past one entry, so a caller can loop over a list.
// After a short field the cursor's ok() is false and later numbers are 0, so the caller checks the
// cursor. Strings are views into the body and must not outlive its bytes.
Ident decode_ident(std::span<const std::uint8_t> body) {
  // The order bytes themselves are single bytes: read them with any order.
  Body b(body, ByteOrder{});
  Ident id;
  for (auto& o : id.order.o32) o = b.u8();
  for (auto& o : id.order.o16) o = b.u8();
  id.machine = b.cstr();
  // One trailing byte is not a version: remaining() is then 1 and major stays 0.
  if (b.ok() && b.remaining() >= 2) {
    id.has_version = true;
    id.major = b.u8();
    id.minor = b.u8();
  }
  return id;
}

TextHeader decode_text(std::span<const std::uint8_t> body, const ByteOrder& order) {
  Body b(body, order);
  TextHeader t;
  t.address = b.u32();
  t.psect = b.cstr();
  t.ok = b.ok();
  if (t.ok) t.data = b.rest();
  return t;
}

RelocEntry read_reloc_head(Body& b) {
  RelocEntry e;
  e.offset = b.u16();
  e.kind_width = b.u8();
  // 0x32 is kind 3, width 2: nothing more is read, so the cursor stays on the first expression
  // item.
  if (!e.has_expression()) e.target = b.cstr();
  return e;
}

SymEntry read_sym(Body& b) {
  SymEntry e;
  e.value = b.u32();
  e.flags_pos = b.pos();
  e.flags = b.u16();
  e.psect = b.cstr();
  e.name = b.cstr();
  return e;
}

XsymEntry read_xsym(Body& b) {
  XsymEntry e;
  e.value = b.u32();
  e.flags = b.u16();
  e.segment = b.u16();
  e.psect = b.cstr();
  e.name = b.cstr();
  return e;
}

SegmentEntry read_segment(Body& b) {
  SegmentEntry e;
  e.size = b.u32();
  e.base = b.u32();
  e.selector = b.u16();
  // These two bytes put extra at entry offset 12 (4 + 4 + 2 + 2).
  b.skip(2);
  e.extra = b.u32();
  e.name = b.cstr();
  return e;
}

SignatEntry read_signat(Body& b) {
  SignatEntry e;
  e.signature = b.u16();
  e.name = b.cstr();
  return e;
}

FninfoEntry read_fninfo(Body& b) {
  FninfoEntry e;
  e.kind = b.u8();
  e.decodable = true;
  switch (e.kind) {
    case FNCALL: case FNARG: case FNBREAK:
      e.first = b.cstr();
      e.second = b.cstr();
      break;
    case FNINDIR:
      e.first = b.cstr();
      e.value16 = b.u16();
      break;
    case FNADDR: case FNROOT:
      e.first = b.cstr();
      break;
    case FNSIZE:
      e.first = b.cstr();
      e.size1 = b.u32();
      e.size2 = b.u32();
      break;
    default:
      // The entry's length is unknown here, so the cursor stays just after the kind byte and no
      // next entry can be found. An exhausted body also lands here, as u8() then gives 0.
      e.decodable = false;
      break;
  }
  return e;
}

DabsEntry read_dabs(Body& b) {
  DabsEntry e;
  e.space = b.u8();
  e.address = b.u32();
  e.size = b.u32();
  return e;
}

XpsectInfo decode_xpsect(std::span<const std::uint8_t> body, const ByteOrder& order) {
  Body b(body, order);
  XpsectInfo x;
  x.size = b.u32();
  x.reloc = b.u16();
  x.sel = b.u16();
  x.space = b.u8();
  x.delta = b.u8();
  b.u8();
  x.type = b.u8();
  x.name = b.cstr();
  // A failed read moves the cursor to the end, so a cut-off name also leaves both optional strings
  // absent.
  if (b.more()) {
    x.has_class = true;
    x.cls = b.cstr();
  }
  if (b.more()) {
    x.has_with = true;
    x.with = b.cstr();
  }
  return x;
}

PsectlimInfo decode_psectlim(std::span<const std::uint8_t> body, const ByteOrder& order) {
  Body b(body, order);
  PsectlimInfo p;
  p.limit = b.u32();
  b.skip(12);
  p.name = b.cstr();
  return p;
}

}  // namespace objfile
