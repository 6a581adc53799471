// Where tokens from different texts meet in the output (a macro's replacement begins or
// ends, an argument is substituted, a pasted token is read back), they are written side by
// side, as in the source. Only where the two would then read as one token that was not
// there (f(long)f(double) as "longdouble", - -x as "--x") does one space go between them.
#pragma once
#include <cstdint>

#include "defrin/text16.h"

namespace defrin {

namespace spacing_detail {
// For each one-character token, a bit for each character that may follow it to make a
// longer token, numbered by its place in kSeconds.
constexpr const char* kSeconds = "=<>+-&|#/*.";
struct JoinTable {
  std::uint8_t second[128] = {};  // 1 + place in kSeconds, or 0
  std::uint16_t follows[128] = {};
  constexpr JoinTable() {
    for (int i = 0; kSeconds[i]; ++i) second[static_cast<unsigned char>(kSeconds[i])] = std::uint8_t(i + 1);
    const char* eq = "=!<>+-*/%&^|";
    for (int i = 0; eq[i]; ++i) add(eq[i], '=');
    add('<', '<'); add('>', '>'); add('+', '+'); add('-', '-'); add('-', '>'); add('&', '&');
    add('|', '|'); add('#', '#'); add('/', '/'); add('/', '*'); add('.', '.');
  }
  constexpr void add(char a, char c) {
    follows[static_cast<unsigned char>(a)] |= std::uint16_t(1u << (second[static_cast<unsigned char>(c)] - 1));
  }
};
inline constexpr JoinTable kJoins{};
}  // namespace spacing_detail

class Spacing {
 public:
  // A space, a newline or the start of a line: nothing written can join what follows.
  void reset() { kind_ = Kind::none; }
  // The token about to be written begins with `c`.
  bool needs_space(text_char c) const {
    switch (kind_) {
      case Kind::none:
      case Kind::other:
        return false;
      case Kind::identifier:
        return ident_char(c) || (c == '\'' || c == '"' ? wide_prefix_ : false);
      case Kind::number:
        return ident_char(c) || c == '.' || ((c == '+' || c == '-') && (last_ == 'e' || last_ == 'E'));
      case Kind::punctuator:
        return (n_ == 1 && tok_[0] == '.' && is_digit7(c)) || joins(tok_, n_, c);
    }
    return false;
  }
  void identifier(const text_char* name) {
    kind_ = Kind::identifier;
    wide_prefix_ = name[0] == 'L' && name[1] == 0;
  }
  void number(text_char last) {
    kind_ = Kind::number;
    last_ = last;
  }
  // String and character constants, and characters that join nothing.
  void other() { kind_ = Kind::other; }
  // The last unit of one text and the first of another, side by side in an argument:
  // whether they would join (letters and digits, "." and a digit, or two punctuators).
  static bool units_join(text_char a, text_char b) {
    if (ident_char(a) || a == '.') return ident_char(b) && (a != '.' || is_digit7(b));
    const char t[2] = {static_cast<char>(a < 128 ? a : 0), 0};
    return a < 128 && joins(t, 1, b);
  }
  // A punctuator character; the characters written side by side are lexed as the compiler
  // will lex them, longest token first, so only the last token of the run counts.
  void punctuator(text_char c) {
    if (kind_ == Kind::punctuator && joins(tok_, n_, c)) {
      if (n_ < 3) tok_[n_++] = static_cast<char>(c);
    } else {
      kind_ = Kind::punctuator;
      tok_[0] = static_cast<char>(c);
      n_ = 1;
    }
    last_ = c;
  }

 private:
  enum class Kind : std::uint8_t { none, identifier, number, punctuator, other };
  // The mark that keeps a name from expanding stands for the name's first letter.
  static bool ident_char(text_char c) {
    return c < 128 ? (is_alnum7(c) || c == '_' || c == '$') : c == MARK_NOEXPAND;
  }
  // Whether token `t` followed by `c` starts a longer token ("..", the first two of "...",
  // and the comment openers count).
  static bool joins(const char* t, int n, text_char c) {
    if (c >= 128) return false;
    const char a = t[0];
    if (n == 1) {
      const unsigned k = spacing_detail::kJoins.second[c];
      return k != 0 && (spacing_detail::kJoins.follows[static_cast<unsigned char>(a) & 0x7F] >> (k - 1) & 1u) != 0;
    }
    if (n == 2) {
      if ((a == '<' || a == '>') && t[1] == a) return c == '=';
      if (a == '.' && t[1] == '.') return c == '.';
    }
    return false;
  }
  Kind kind_ = Kind::none;
  bool wide_prefix_ = false;
  text_char last_ = 0;
  char tok_[4] = {};
  int n_ = 0;
};

}  // namespace defrin
