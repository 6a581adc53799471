// The object file format shared by every reader and writer of the toolchain: record types
// and their names, the flag, kind and expression-code tables, the byte-order reader and
// writer, and the bounds-checked cursor over a record body.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace objfile {

// Header: body length (always low byte first), then the type byte.
inline constexpr std::size_t kHeaderSize = 3;
inline constexpr std::uint16_t kMaxBody = 512;            // romform, dump, symtrim
inline constexpr std::uint16_t kMaxBodyLibrarian = 509;   // header and body within 512

enum RecordType : std::uint8_t {
  TEXT = 1, PSECT = 2, RELOC = 3, SYM = 4, START = 5, END = 6, IDENT = 7, XPSECT = 8,
  SEGMENT = 9, XSYM = 10, SIGNAT = 11, FNINFO = 12, FNCONF = 13, SEGSTART = 14, PSECTLIM = 15,
  LISTRELOC = 16, LR_TEXT = 17, LR_RELOC = 18, COND_EXPR = 19, DABS = 20, UNKNOWN_21 = 21,
  FNALIGN = 22, RECRANGE = 23,
};
inline constexpr std::uint8_t kLastType = RECRANGE;

// Names as written in listings, indexed by type; entry 0 is empty.
inline constexpr std::array<std::string_view, 24> kRecordNames{
    "",         "TEXT",     "PSECT",     "RELOC",     "SYM",      "START",     "END",
    "IDENT",    "XPSECT",   "SEGMENT",   "XSYM",      "SIGNAT",   "FNINFO",    "FNCONF",
    "SEGSTART", "PSECTLIM", "LISTRELOC", "LR_TEXT",   "LR_RELOC", "COND_EXPR", "DABS",
    "Unknown",  "FNALIGN",  "RECRANGE"};

inline std::string_view record_name(unsigned type) {
  return type < kRecordNames.size() ? kRecordNames[type] : std::string_view();
}

// PSECT flags: bits 4 to 10 carry names; bits 0 to 3 are not interpreted.
struct FlagName {
  std::uint16_t bit;
  std::string_view name;
};
inline constexpr std::array<FlagName, 7> kPsectFlags{{{0x0010, "GLOBAL"},
                                                      {0x0020, "PURE"},
                                                      {0x0040, "OVRLD"},
                                                      {0x0080, "ABS"},
                                                      {0x0100, "BIGSEG"},
                                                      {0x0200, "BASEPAGE"},
                                                      {0x0400, "BITSEG"}}};

// Relocation kinds: the high nibble of the kind-and-width byte.
inline constexpr std::array<std::string_view, 16> kRelocKinds{
    "RABS",    "RPSECT",  "RNAME",   "COMPLEX",      "RRABS",          "RRPSECT",
    "RRNAME",  "RCOMPLEX", "RSABS",  "RSPSECT",      "RSNAME",         "Unknown",
    "RELBITS RABS", "RELBITS RPSECT", "RELBITS RNAME", "RELBITS COMPLEX"};
enum RelocKind : std::uint8_t { R_COMPLEX = 3, R_RCOMPLEX = 7, R_RELBITS_COMPLEX = 15 };
inline constexpr bool reloc_kind_is_expression(unsigned kind) {
  return kind == R_COMPLEX || kind == R_RCOMPLEX || kind == R_RELBITS_COMPLEX;
}

// Symbol flags: bit 4 is GLOBAL, bits 0 to 3 the symbol type.
inline constexpr std::uint16_t kSymGlobal = 0x10;
inline constexpr std::uint16_t kSymTypeMask = 0x0F;
inline constexpr std::uint16_t kSymLocalUndefined = 6;  // EXTERN without GLOBAL
enum SymType : std::uint8_t {
  SYM_DEFINED = 0, SYM_STACK = 1, SYM_COMM = 2, SYM_REG = 3, SYM_LINENO = 4,
  SYM_FILNAM = 5, SYM_EXTERN = 6, SYM_LOCAL = 7, SYM_REDIRECT = 8,
};
inline constexpr std::array<std::string_view, 9> kSymTypes{
    "", "STACK", "COMM", "REG", "LINENO", "FILNAM", "EXTERN", "LOCAL", "REDIRECT"};

// FNINFO entry kinds; 0, 7, 8 and anything above 9 cannot be decoded.
enum FninfoKind : std::uint8_t {
  FN_INVALID = 0, FNCALL = 1, FNARG = 2, FNINDIR = 3, FNADDR = 4, FNSIZE = 5,
  FNROOT = 6, FNINDARG = 7, FNSIGARG = 8, FNBREAK = 9,
};
inline constexpr std::array<std::string_view, 10> kFninfoKinds{
    "Invalid", "FNCALL", "FNARG", "FNINDIR", "FNADDR", "FNSIZE", "FNROOT", "FNINDARG", "FNSIGARG", "FNBREAK"};

// Expression item codes. Items are stored in postfix order; code 0 ends an expression and
// code 18 adds a ">=" and ends it too.
enum ExprCode : std::uint8_t {
  EX_END = 0, EX_LOW = 1, EX_HIGH = 2, EX_VAL = 3, EX_ADD = 4, EX_SUB = 5, EX_MUL = 6,
  EX_DIV = 7, EX_SHL = 8, EX_SHR = 9, EX_AND = 10, EX_OR = 11, EX_XOR = 12, EX_NOT = 13,
  EX_NEG = 14, EX_BIT = 15, EX_PSECT = 16, EX_MOD = 17, EX_GE = 18, EX_KEY = 19,
  EX_DEFINED = 20, EX_ARM8R = 21, EX_ASHR = 22, EX_ABS = 23, EX_SYM = 32, EX_RELPSECT = 80,
  EX_RELSYM = 96, EX_SEGPSECT = 144, EX_SEGSYM = 160,
};

// What follows a code byte inside the expression.
enum class ExprTail : std::uint8_t { none, u32, name };
struct ExprCodeInfo {
  std::string_view text;  // operator text; empty for operands and unnamed codes
  std::uint8_t operands;  // operands an operator takes (0 for operands and unnamed codes)
  ExprTail tail;
};
constexpr ExprCodeInfo expr_code_info(unsigned code) {
  switch (code) {
    case EX_LOW: return {"low", 1, ExprTail::none};
    case EX_HIGH: return {"high", 1, ExprTail::none};
    case EX_VAL: return {"", 0, ExprTail::u32};
    case EX_ADD: return {"+", 2, ExprTail::none};
    case EX_SUB: return {"-", 2, ExprTail::none};
    case EX_MUL: return {"*", 2, ExprTail::none};
    case EX_DIV: return {"/", 2, ExprTail::none};
    case EX_SHL: return {"<<", 2, ExprTail::none};
    case EX_SHR: return {">>", 2, ExprTail::none};
    case EX_AND: return {"&", 2, ExprTail::none};
    case EX_OR: return {"|", 2, ExprTail::none};
    case EX_XOR: return {"^", 2, ExprTail::none};
    case EX_NOT: return {"~", 1, ExprTail::none};
    case EX_NEG: return {"-", 1, ExprTail::none};
    case EX_BIT: return {"", 3, ExprTail::none};
    case EX_MOD: return {"%", 2, ExprTail::none};
    case EX_GE: return {">=", 2, ExprTail::none};
    case EX_ARM8R: return {"arm8r", 1, ExprTail::none};
    case EX_ASHR: return {"ashr", 2, ExprTail::none};
    case EX_ABS: return {"abs", 1, ExprTail::none};
    case EX_PSECT: case EX_KEY: case EX_DEFINED: case EX_SYM: case EX_RELPSECT:
    case EX_RELSYM: case EX_SEGPSECT: case EX_SEGSYM:
      return {"", 0, ExprTail::name};
    default: return {"", 0, ExprTail::none};
  }
}

// Byte orders as the IDENT record declares them: o32[i] (o16[i]) is the position inside the
// field of the byte weighing 256^i. Until an IDENT record is read both are little-endian.
// Order bytes are stored as declared; positions are taken modulo the field width, so orders
// that are out of range or not permutations still never reach outside the field.
struct ByteOrder {
  std::array<std::uint8_t, 4> o32{0, 1, 2, 3};
  std::array<std::uint8_t, 2> o16{0, 1};
  static constexpr ByteOrder little() { return {}; }
  static constexpr ByteOrder big() { return {{3, 2, 1, 0}, {1, 0}}; }
  // Position of the low byte of a 16-bit field.
  unsigned low16() const { return o16[0] & 1u; }
  friend bool operator==(const ByteOrder&, const ByteOrder&) = default;
};

inline std::uint32_t get_u32(const std::uint8_t* d, const ByteOrder& b) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | d[b.o32[i] & 3u];
  return v;
}
inline std::uint16_t get_u16(const std::uint8_t* d, const ByteOrder& b) {
  return static_cast<std::uint16_t>(d[b.o16[0] & 1u] | d[b.o16[1] & 1u] << 8);
}
inline void put_u32(std::uint8_t* d, std::uint32_t v, const ByteOrder& b) {
  for (int i = 0; i < 4; ++i) d[b.o32[i] & 3u] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_u16(std::uint8_t* d, std::uint16_t v, const ByteOrder& b) {
  d[b.o16[0] & 1u] = static_cast<std::uint8_t>(v);
  d[b.o16[1] & 1u] = static_cast<std::uint8_t>(v >> 8);
}

// A cursor over one record body. Reading past the end gives 0 (or an empty or shortened
// string) and clears ok() for good; nothing outside the body is ever touched.
class Body {
 public:
  Body(std::span<const std::uint8_t> bytes, const ByteOrder& order) : d_(bytes), order_(order) {}

  bool ok() const { return ok_; }
  bool more() const { return pos_ < d_.size(); }
  std::size_t pos() const { return pos_; }
  std::size_t size() const { return d_.size(); }
  std::size_t remaining() const { return d_.size() - pos_; }
  const ByteOrder& order() const { return order_; }
  std::span<const std::uint8_t> bytes() const { return d_; }
  std::span<const std::uint8_t> rest() const { return d_.subspan(pos_); }

  std::uint8_t u8() {
    if (!need(1)) return 0;
    return d_[pos_++];
  }
  std::uint16_t u16() {
    if (!need(2)) return 0;
    auto v = get_u16(d_.data() + pos_, order_);
    pos_ += 2;
    return v;
  }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    auto v = get_u32(d_.data() + pos_, order_);
    pos_ += 4;
    return v;
  }
  // A NUL-terminated string; the terminator is consumed. A string that runs to the end of
  // the body without its NUL gives what is there and clears ok().
  std::string_view cstr() {
    const std::size_t start = pos_;
    while (pos_ < d_.size() && d_[pos_] != 0) ++pos_;
    std::string_view s(reinterpret_cast<const char*>(d_.data()) + start, pos_ - start);
    if (pos_ < d_.size())
      ++pos_;
    else
      ok_ = false;
    return s;
  }
  void skip(std::size_t n) {
    if (need(n)) pos_ += n;
  }
  // The rest of the body as text (no terminator expected).
  std::string_view text_rest() {
    std::string_view s(reinterpret_cast<const char*>(d_.data()) + pos_, d_.size() - pos_);
    pos_ = d_.size();
    return s;
  }

 private:
  bool need(std::size_t n) {
    if (ok_ && n <= d_.size() - pos_) return true;
    ok_ = false;
    pos_ = d_.size();
    return false;
  }
  std::span<const std::uint8_t> d_;
  ByteOrder order_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace objfile
