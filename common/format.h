// Type-safe printf-style formatting. A format comes from a catalogue, which is outside
// input, so every conversion takes the typed argument it is given: a missing argument
// prints nothing, a mismatched one is shown in its own type, nothing is ever read that
// was not passed, and %n writes nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

struct FmtArg {
  enum class Kind : std::uint8_t { signed_int, unsigned_int, real, text, chr };
  Kind kind = Kind::signed_int;
  std::uint8_t bits = 32;  // width of the caller's integer type
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::string_view s;
};

inline FmtArg fmt_arg(const char* s) { FmtArg a; a.kind = FmtArg::Kind::text; a.s = s ? std::string_view(s) : std::string_view("(null)"); return a; }
inline FmtArg fmt_arg(char* s) { return fmt_arg(static_cast<const char*>(s)); }
inline FmtArg fmt_arg(std::string_view s) { FmtArg a; a.kind = FmtArg::Kind::text; a.s = s; return a; }
inline FmtArg fmt_arg(const std::string& s) { return fmt_arg(std::string_view(s)); }
inline FmtArg fmt_arg(char c) { FmtArg a; a.kind = FmtArg::Kind::chr; a.i = static_cast<unsigned char>(c); a.u = a.i; a.bits = 8; return a; }
inline FmtArg fmt_arg(double d) { FmtArg a; a.kind = FmtArg::Kind::real; a.d = d; return a; }
inline FmtArg fmt_arg(bool b) { FmtArg a; a.i = b; a.u = b; return a; }
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>)
inline FmtArg fmt_arg(T v) {
  FmtArg a;
  a.bits = static_cast<std::uint8_t>(sizeof(T) * 8);
  if constexpr (std::is_signed_v<T>) {
    a.kind = FmtArg::Kind::signed_int;
    a.i = v;
    a.u = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
  } else {
    a.kind = FmtArg::Kind::unsigned_int;
    a.u = v;
    a.i = static_cast<std::int64_t>(v);
  }
  return a;
}
template <class T>
  requires std::is_enum_v<T>
inline FmtArg fmt_arg(T v) { return fmt_arg(static_cast<std::underlying_type_t<T>>(v)); }

// Formats `fmt` with `args`, appending at most `limit` bytes to `out`.
void format_typed(std::string& out, std::string_view fmt, std::span<const FmtArg> args, std::size_t limit);
std::string format_typed(std::string_view fmt, std::span<const FmtArg> args);

template <class... A>
std::string format_args(std::string_view fmt, const A&... args) {
  const FmtArg a[sizeof...(A) + 1] = {fmt_arg(args)..., FmtArg{}};
  return format_typed(fmt, std::span<const FmtArg>(a, sizeof...(A)));
}
