// Type-safe printf-style formatting over typed arguments. Each conversion is rebuilt
// with a length modifier that matches the value actually held, then handed to snprintf,
// so the C library never sees an argument of a type it was not told about.
#include "common/format.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kMaxWidth = 4096;  // wider fields are cut; no message is that long

// A width or precision of -1 means not given, which differs from 0: "%.0s" prints no text at all,
// "%s" prints all of it.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  char length = 0;  // 'H' hh, 'h', 'l', 'L' ll/j/z/t/q, 0 none
  char conv = 0;
};

// Hands out the arguments in order, then null for each further request, which is how a format with
// too many conversions is kept inside the array.
class Args {
 public:
  explicit Args(std::span<const FmtArg> a) : a_(a) {}
  const FmtArg* next() { return i_ < a_.size() ? &a_[i_++] : nullptr; }

 private:
  std::span<const FmtArg> a_;
  std::size_t i_ = 0;
};

std::int64_t as_signed(const FmtArg& a) {
  switch (a.kind) {
    // Converting a double outside the integer's range is undefined behaviour, so it is clamped
    // first; 9.2e18 lies just below 2^63.
    case FmtArg::Kind::real: return static_cast<std::int64_t>(std::clamp(a.d, -9.2e18, 9.2e18));
    case FmtArg::Kind::text: return 0;
    default: return a.i;
  }
}

// The unsigned view a printf of the caller's type would give: a 32-bit signed value
// shown with %u or %x is its 32-bit two's complement.
std::uint64_t as_unsigned(const FmtArg& a) {
  switch (a.kind) {
    case FmtArg::Kind::real: return static_cast<std::uint64_t>(std::clamp(a.d, 0.0, 1.8e19));
    case FmtArg::Kind::text: return 0;
    case FmtArg::Kind::signed_int:
      // u holds the sign-extended value, so the mask brings it back to the caller's width: -5 from
      // an int becomes fffffffb. 64 bits are handled apart because a shift by 64 is undefined.
      return a.bits >= 64 ? a.u : (a.u & ((std::uint64_t{1} << a.bits) - 1));
    default: return a.u;
  }
}

std::string spec_prefix(const Spec& s) {
  std::string f = "%" + s.flags;
  if (s.width >= 0) f += std::to_string(s.width);
  if (s.precision >= 0) f += "." + std::to_string(s.precision);
  return f;
}

void put(std::string& out, std::size_t limit, const char* p, std::size_t n) {
  // Without this test limit - out.size() would wrap round when out is already longer than the
  // limit.
  if (out.size() >= limit) return;
  out.append(p, std::min(n, limit - out.size()));
}

// The format is built here from a checked conversion and the type of `v`.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class T>
void put_snprintf(std::string& out, std::size_t limit, const std::string& f, T v) {
  char buf[kMaxWidth + 64];
  int n = std::snprintf(buf, sizeof buf, f.c_str(), v);
  // snprintf returns the length the full text would have had, so n is cut to what buf really
  // holds.
  if (n > 0) put(out, limit, buf, std::min<std::size_t>(std::size_t(n), sizeof buf - 1));
}
#pragma GCC diagnostic pop

// Padding is done by hand because a string_view need not end in a zero byte, as a plain %s
// requires. The text is cut before the padding is worked out: "%8.3s" with "name" gives five
// blanks and "nam".
void put_text(std::string& out, std::size_t limit, const Spec& s, std::string_view t) {
  if (s.precision >= 0 && std::size_t(s.precision) < t.size()) t = t.substr(0, std::size_t(s.precision));
  std::size_t pad = s.width > 0 && std::size_t(s.width) > t.size() ? std::size_t(s.width) - t.size() : 0;
  bool left = s.flags.find('-') != std::string::npos;
  if (!left) out.append(std::min(pad, limit > out.size() ? limit - out.size() : 0), ' ');
  put(out, limit, t.data(), t.size());
  if (left) out.append(std::min(pad, limit > out.size() ? limit - out.size() : 0), ' ');
}

void put_integer(std::string& out, std::size_t limit, Spec s, const FmtArg& a) {
  std::string f = spec_prefix(s);
  bool is_signed = s.conv == 'd' || s.conv == 'i';
  // The value is widened to long long and printed with ll whatever its source, so the modifier in
  // the format serves only to narrow it first: 0x1FF under %hhd prints -1. An unsigned 32-bit
  // 4294967295 prints -1 under %d but keeps its value under %lld.
  if (is_signed) {
    std::int64_t v = as_signed(a);
    if (s.length == 'H') v = static_cast<signed char>(v);
    else if (s.length == 'h') v = static_cast<short>(v);
    else if (a.kind == FmtArg::Kind::unsigned_int && a.bits <= 32 && s.length != 'L') v = static_cast<std::int32_t>(a.u);
    put_snprintf(out, limit, f + "lld", static_cast<long long>(v));
  } else {
    std::uint64_t v = as_unsigned(a);
    if (s.length == 'H') v = static_cast<unsigned char>(v);
    else if (s.length == 'h') v = static_cast<unsigned short>(v);
    put_snprintf(out, limit, f + "ll" + s.conv, static_cast<unsigned long long>(v));
  }
}

void put_one(std::string& out, std::size_t limit, const Spec& s, const FmtArg* a) {
  if (!a) return;  // a conversion without an argument prints nothing
  switch (s.conv) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
      // A text given to a numeric conversion keeps its width and flags but loses the precision,
      // which was meant for digits and would cut it short.
      if (a->kind == FmtArg::Kind::text) put_text(out, limit, Spec{s.flags, s.width, -1, 0, 's'}, a->s);
      else put_integer(out, limit, s, *a);
      return;
    case 'c': {
      if (a->kind == FmtArg::Kind::text) { put_text(out, limit, Spec{s.flags, s.width, -1, 0, 's'}, a->s); return; }
      char ch = static_cast<char>(as_unsigned(*a) & 0xFF);
      put_text(out, limit, Spec{s.flags, s.width, -1, 0, 's'}, std::string_view(&ch, 1));
      return;
    }
    case 's':
      if (a->kind == FmtArg::Kind::text) { put_text(out, limit, s, a->s); return; }
      if (a->kind == FmtArg::Kind::chr) { char ch = char(a->u); put_text(out, limit, s, std::string_view(&ch, 1)); return; }
      if (a->kind == FmtArg::Kind::real) { put_snprintf(out, limit, spec_prefix(Spec{s.flags, s.width, -1, 0, 0}) + "g", a->d); return; }
      // The precision is dropped because for an integer it means a minimum of digits: "%.3s" with
      // 7 would otherwise print 007.
      put_integer(out, limit, Spec{s.flags, s.width, -1, 0, a->kind == FmtArg::Kind::signed_int ? 'd' : 'u'}, *a);
      return;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
      if (a->kind == FmtArg::Kind::text) { put_text(out, limit, Spec{s.flags, s.width, -1, 0, 's'}, a->s); return; }
      double d = a->kind == FmtArg::Kind::real ? a->d
                 : a->kind == FmtArg::Kind::signed_int ? double(a->i) : double(a->u);
      // The length modifier is left out on purpose: passing on the L of "%Lf" would make snprintf
      // expect a long double where a double is given.
      put_snprintf(out, limit, spec_prefix(s) + s.conv, d);
      return;
    }
    case 'p':
      put_snprintf(out, limit, std::string("0x%llx"), static_cast<unsigned long long>(as_unsigned(*a)));
      return;
    default: return;
  }
}

}  // namespace

// The limit is on the whole of out, including what it held on entry: "ab" with a limit of 6 takes
// four more bytes. Arguments are taken strictly left to right, those for * before the value they
// belong to.
void format_typed(std::string& out, std::string_view fmt, std::span<const FmtArg> args, std::size_t limit) {
  Args next(args);
  std::size_t i = 0;
  while (i < fmt.size() && out.size() < limit) {
    char c = fmt[i++];
    if (c != '%') { out.push_back(c); continue; }
    if (i >= fmt.size()) break;
    if (fmt[i] == '%') { out.push_back('%'); ++i; continue; }
    std::size_t start = i - 1;
    Spec s;
    while (i < fmt.size() && std::string_view("-+ #0'").find(fmt[i]) != std::string_view::npos) {
      // The apostrophe is accepted but not passed on to snprintf.
      if (fmt[i] != '\'') s.flags.push_back(fmt[i]);
      ++i;
    }
    auto read_number = [&](int& v) {
      if (i < fmt.size() && fmt[i] == '*') {
        ++i;
        const FmtArg* a = next.next();
        std::int64_t n = a ? as_signed(*a) : 0;
        // As in C, a negative * width means left-justified: -8 becomes the flag - and width 8. A
        // negative precision counts as not given, and a missing argument as 0.
        if (n < 0 && &v == &s.width) { s.flags.push_back('-'); n = -n; }
        v = n < 0 ? -1 : int(std::min<std::int64_t>(n, kMaxWidth));
        return;
      }
      if (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        // Capping at every digit, not once at the end, keeps n * 10 from overflowing on a long run
        // of digits.
        std::int64_t n = 0;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') n = std::min<std::int64_t>(n * 10 + (fmt[i++] - '0'), kMaxWidth);
        v = int(n);
      }
    };
    read_number(s.width);
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      // A dot without a number means precision 0.
      s.precision = 0;
      read_number(s.precision);
    }
    while (i < fmt.size() && std::string_view("hlLqjzt").find(fmt[i]) != std::string_view::npos) {
      char m = fmt[i++];
      if (m == 'h') s.length = s.length == 'h' ? 'H' : 'h';
      else if (m == 'l') s.length = s.length == 'l' ? 'L' : 'l';
      else s.length = 'L';
    }
    // The format ended inside a conversion, so what there is of it is copied as text: "%5" prints
    // "%5".
    if (i >= fmt.size()) { out.append(fmt.substr(start, std::min(fmt.size() - start, limit - out.size()))); break; }
    s.conv = fmt[i++];
    // The argument is used up all the same, so that the conversions after it still get their own.
    if (s.conv == 'n') { next.next(); continue; }  // never written through
    // No value argument is taken here. In "%q " the q is read as a length modifier and the blank
    // as the conversion, so all three characters are copied.
    if (std::string_view("diuxXocsfFeEgGaAp").find(s.conv) == std::string_view::npos) {
      // Not a conversion: copied as it stands.
      put(out, limit, fmt.data() + start, i - start);
      continue;
    }
    put_one(out, limit, s, next.next());
  }
  if (out.size() > limit) out.resize(limit);
}

std::string format_typed(std::string_view fmt, std::span<const FmtArg> args) {
  std::string out;
  format_typed(out, fmt, args, std::size_t(-1) / 2);
  return out;
}
