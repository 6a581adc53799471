// mkobj: object files from a readable text description.
//
// One record per line; '#' starts a comment, ';' separates lines, and a '\' at the end of
// a line continues it. Outside quotes these three are special; inside "..." the C escapes
// \n \t \r \0 \\ \" and \xNN are understood.
//
//   order little | big | o0 o1 o2 o3 p0 p1    byte order of the numbers of later records
//   raw ITEM...                               bytes written as they are, without a header
//   [repeat N] TYPE ITEM... [len=N]           one record (N times with repeat)
//
// TYPE is a record name as listings print it (TEXT, PSECT, ..., Unknown, FNALIGN, RECRANGE)
// or a type number 0 to 255. The header's length is the body's size unless len=N gives
// another (a malformed record: a longer length leaves the file truncated inside the body).
// An IDENT record of 6 bytes or more sets the order for the records after it, as readers do.
//
// Items:
//   "text"          the bytes of text and a NUL
//   nonul:"text"    the bytes of text only
//   u8:N u16:N u32:N  a number in the current order (decimal, 0x hex, negative allowed)
//   hex:0102ff      bytes in hexadecimal
//   fill:N:B        N bytes of value B
//   order:big order:little   the six order bytes of an IDENT record
//   op:NAME         an expression code byte: end low high val + - * / << >> & | ^ ~ neg
//                   bit psect % >= key defined arm8r ashr abs sym relpsect relsym
//                   segpsect segsym, or op:N for any code N
//   len=N           (anywhere on a record line) the header's length
//
// Example, a COMPLEX relocation of "x + 2" after a TEXT record:
//   IDENT order:little "m68k" u8:3 u8:5
//   TEXT u32:0x100 "text" hex:0000
//   RELOC u16:0 u8:0x32 op:sym "x" op:val u32:2 op:+ op:end
//   END
#include "tools/mkobj.h"

#include <cctype>
#include <cstdlib>
#include <optional>

#include "common/text.h"

namespace mkobj {

BodyBuilder& BodyBuilder::u16(std::uint16_t v) {
  std::uint8_t d[2];
  objfile::put_u16(d, v, order_);
  b_.insert(b_.end(), d, d + 2);
  return *this;
}

BodyBuilder& BodyBuilder::u32(std::uint32_t v) {
  std::uint8_t d[4];
  objfile::put_u32(d, v, order_);
  b_.insert(b_.end(), d, d + 4);
  return *this;
}

void Writer::record(std::uint8_t type, std::span<const std::uint8_t> body, long length) {
  const auto len = static_cast<std::uint16_t>(length < 0 ? static_cast<long>(body.size()) : length);
  out_.push_back(static_cast<std::uint8_t>(len & 0xFF));
  out_.push_back(static_cast<std::uint8_t>(len >> 8));
  out_.push_back(type);
  out_.insert(out_.end(), body.begin(), body.end());
  if (type == objfile::IDENT && body.size() >= 6) {
    objfile::ByteOrder o;
    for (int i = 0; i < 4; ++i) o.o32[i] = body[i];
    for (int i = 0; i < 2; ++i) o.o16[i] = body[4 + i];
    order_ = o;
  }
}

namespace {

struct Token {
  std::string prefix;  // text before a quoted part, e.g. "nonul:"
  std::string value;   // the whole token, or the decoded quoted part
  bool quoted = false;
};

struct Line {
  unsigned number = 0;
  std::vector<Token> tokens;
};

using text::hex_digit;

// Splits the description into logical lines of tokens.
bool tokenize(std::string_view text, std::vector<Line>& lines, Error& err) {
  unsigned line_no = 1;
  Line cur;
  cur.number = 1;
  std::size_t i = 0;
  auto flush = [&] {
    if (!cur.tokens.empty()) lines.push_back(std::move(cur));
    cur = Line{};
    cur.number = line_no;
  };
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') { ++line_no; ++i; flush(); continue; }
    if (c == ';') { ++i; flush(); continue; }
    if (c == '#') { while (i < text.size() && text[i] != '\n') ++i; continue; }
    if (c == '\\' && (i + 1 == text.size() || text[i + 1] == '\n' || (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n'))) {
      i += (i + 1 < text.size() && text[i + 1] == '\r') ? 3 : 2;
      ++line_no;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
    Token t;
    std::string word;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != ';' && text[i] != '#' && text[i] != '"')
      word += text[i++];
    if (i < text.size() && text[i] == '"') {
      t.prefix = word;
      t.quoted = true;
      ++i;
      for (;;) {
        if (i >= text.size() || text[i] == '\n') { err = {line_no, "unterminated string"}; return false; }
        char q = text[i++];
        if (q == '"') break;
        if (q != '\\') { t.value += q; continue; }
        if (i >= text.size()) { err = {line_no, "unterminated string"}; return false; }
        char e = text[i++];
        switch (e) {
          case 'n': t.value += '\n'; break;
          case 't': t.value += '\t'; break;
          case 'r': t.value += '\r'; break;
          case '0': t.value += '\0'; break;
          case '\\': t.value += '\\'; break;
          case '"': t.value += '"'; break;
          case 'x': {
            int h = i < text.size() ? hex_digit(text[i]) : -1;
            int l = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
            if (h < 0 || l < 0) { err = {line_no, "\\x needs two hexadecimal digits"}; return false; }
            t.value += static_cast<char>(h * 16 + l);
            i += 2;
            break;
          }
          default: err = {line_no, std::string("unknown escape \\") + e}; return false;
        }
      }
      if (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != ';' && text[i] != '#') {
        err = {line_no, "text after a closing quote"};
        return false;
      }
    } else {
      t.value = word;
    }
    cur.tokens.push_back(std::move(t));
  }
  flush();
  return true;
}

std::optional<long long> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') { neg = s[0] == '-'; s.remove_prefix(1); }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) { base = 16; s.remove_prefix(2); }
  if (s.empty()) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    int d = hex_digit(c);
    if (d < 0 || d >= base) return std::nullopt;
    v = v * base + d;
    if (v > 0xFFFFFFFFLL) return std::nullopt;
  }
  return neg ? -v : v;
}

struct OpName {
  std::string_view name;
  std::uint8_t code;
};
constexpr OpName kOps[] = {
    {"end", 0}, {"low", 1}, {"high", 2}, {"val", 3}, {"+", 4}, {"-", 5}, {"*", 6}, {"/", 7},
    {"<<", 8}, {">>", 9}, {"&", 10}, {"|", 11}, {"^", 12}, {"~", 13}, {"neg", 14}, {"bit", 15},
    {"psect", 16}, {"%", 17}, {">=", 18}, {"key", 19}, {"defined", 20}, {"arm8r", 21},
    {"ashr", 22}, {"abs", 23}, {"sym", 32}, {"relpsect", 80}, {"relsym", 96},
    {"segpsect", 144}, {"segsym", 160}};

bool in_range(long long v, unsigned bits) {
  const long long hi = (1LL << bits) - 1, lo = -(1LL << (bits - 1));
  return v >= lo && v <= hi;
}

// Appends one item to the body; `length` receives a len= override.
bool item(const Token& t, BodyBuilder& b, long& length, std::string& why) {
  if (t.quoted) {
    if (t.prefix.empty()) { b.str(t.value); return true; }
    if (t.prefix == "nonul:") { b.raw(t.value); return true; }
    why = "unknown string item " + t.prefix;
    return false;
  }
  const std::string& s = t.value;
  auto colon = s.find_first_of(":=");
  if (colon == std::string::npos) {
    why = "unknown item '" + s + "' (numbers need u8:, u16: or u32:)";
    return false;
  }
  std::string key = s.substr(0, colon + 1);
  std::string arg = s.substr(colon + 1);
  if (key == "u8:" || key == "u16:" || key == "u32:") {
    unsigned bits = key == "u8:" ? 8 : key == "u16:" ? 16 : 32;
    auto v = number(arg);
    if (!v || !in_range(*v, bits)) { why = "bad " + key + " value '" + arg + "'"; return false; }
    auto u = static_cast<std::uint32_t>(*v);
    if (bits == 8) b.u8(static_cast<std::uint8_t>(u));
    else if (bits == 16) b.u16(static_cast<std::uint16_t>(u));
    else b.u32(u);
    return true;
  }
  if (key == "hex:") {
    if (arg.size() % 2) { why = "odd number of hexadecimal digits"; return false; }
    for (std::size_t i = 0; i < arg.size(); i += 2) {
      int h = hex_digit(arg[i]), l = hex_digit(arg[i + 1]);
      if (h < 0 || l < 0) { why = "bad hexadecimal digits in '" + arg + "'"; return false; }
      b.u8(static_cast<std::uint8_t>(h * 16 + l));
    }
    return true;
  }
  if (key == "fill:") {
    auto c2 = arg.find(':');
    auto n = number(arg.substr(0, c2));
    auto v = c2 == std::string::npos ? std::optional<long long>(0) : number(arg.substr(c2 + 1));
    if (!n || *n < 0 || *n > 0xFFFFFF || !v || !in_range(*v, 8)) { why = "bad fill '" + arg + "'"; return false; }
    b.fill(static_cast<std::size_t>(*n), static_cast<std::uint8_t>(*v));
    return true;
  }
  if (key == "order:") {
    static constexpr std::uint8_t big[] = {3, 2, 1, 0, 1, 0}, little[] = {0, 1, 2, 3, 0, 1};
    if (arg == "big") b.bytes(big);
    else if (arg == "little") b.bytes(little);
    else { why = "order: takes big or little"; return false; }
    return true;
  }
  if (key == "op:") {
    for (const auto& o : kOps)
      if (o.name == arg) { b.u8(o.code); return true; }
    auto v = number(arg);
    if (!v || *v < 0 || *v > 255) { why = "unknown expression code '" + arg + "'"; return false; }
    b.u8(static_cast<std::uint8_t>(*v));
    return true;
  }
  if (key == "len=") {
    auto v = number(arg);
    if (!v || *v < 0 || *v > 0xFFFF) { why = "bad length '" + arg + "'"; return false; }
    length = static_cast<long>(*v);
    return true;
  }
  why = "unknown item '" + s + "'";
  return false;
}

std::optional<unsigned> record_type(std::string_view w) {
  for (unsigned t = 1; t < objfile::kRecordNames.size(); ++t)
    if (objfile::kRecordNames[t] == w) return t;
  auto v = number(w);
  if (v && *v >= 0 && *v <= 255) return static_cast<unsigned>(*v);
  return std::nullopt;
}

}  // namespace

bool build(std::string_view description, std::vector<std::uint8_t>& out, Error& err) {
  std::vector<Line> lines;
  if (!tokenize(description, lines, err)) return false;
  Writer w;
  for (const auto& ln : lines) {
    const auto& tk = ln.tokens;
    std::size_t k = 0;
    auto fail = [&](std::string why) { err = {ln.number, std::move(why)}; return false; };
    if (tk[0].quoted) return fail("a line starts with a record name or a directive");
    const std::string& head = tk[0].value;
    if (head == "order") {
      if (tk.size() == 2 && tk[1].value == "big") { w.set_order(objfile::ByteOrder::big()); continue; }
      if (tk.size() == 2 && tk[1].value == "little") { w.set_order(objfile::ByteOrder::little()); continue; }
      if (tk.size() != 7) return fail("order takes big, little or six position bytes");
      objfile::ByteOrder o;
      for (int i = 0; i < 6; ++i) {
        auto v = number(tk[1 + i].value);
        if (!v || *v < 0 || *v > 255) return fail("bad order byte '" + tk[1 + i].value + "'");
        (i < 4 ? o.o32[i] : o.o16[i - 4]) = static_cast<std::uint8_t>(*v);
      }
      w.set_order(o);
      continue;
    }
    long count = 1;
    if (head == "repeat") {
      auto v = tk.size() > 2 ? number(tk[1].value) : std::nullopt;
      if (!v || *v < 0 || *v > 100000000) return fail("repeat takes a count and a record");
      count = static_cast<long>(*v);
      k = 2;
    }
    const bool raw = tk[k].value == "raw" && !tk[k].quoted;
    std::optional<unsigned> type;
    if (!raw) {
      type = tk[k].quoted ? std::nullopt : record_type(tk[k].value);
      if (!type) return fail("unknown record type '" + tk[k].value + "'");
    }
    BodyBuilder b = w.body();
    long length = -1;
    std::string why;
    for (std::size_t j = k + 1; j < tk.size(); ++j)
      if (!item(tk[j], b, length, why)) return fail(why);
    if (raw && length >= 0) return fail("len= belongs to a record");
    for (long n = 0; n < count; ++n) {
      if (raw)
        w.raw(b.data());
      else
        w.record(static_cast<std::uint8_t>(*type), b, length);
    }
  }
  out = w.bytes();
  return true;
}

}  // namespace mkobj
