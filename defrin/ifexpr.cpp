// #if expressions: an operator-precedence evaluator over 32-bit values with a signedness
// flag, reading the rest of the directive line with macros expanded. Every error ends
// the evaluation with the value 1.
#include "defrin/ifexpr.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/alert.h"
#include "common/msgno.h"
#include "common/text.h"
#include "defrin/macros.h"
#include "defrin/reader.h"

namespace defrin {

namespace {
// One row per type: the type bits that read_sizeof collects, the size of the type, the size of a
// pointer to it. The last row is for function pointers and is read only through its pointer
// column.
struct IfState {
  std::int16_t size_table[7][3] = {{1, 1, 4},  {16, 2, 4}, {2, 4, 4},  {32, 4, 4},
                                   {4, 4, 4},  {8, 8, 4},  {512, 0, 4}};
};
// Shared by all evaluations: sizes stored by set_type_size stay in force until ifexpr_reset puts
// the defaults back.
IfState gi;

// The 32 bits are kept unsigned and cast to signed where the sign matters. The default, a signed
// 0, is also the value of an identifier that is no macro.
struct Value {
  std::uint32_t v = 0;
  bool is_unsigned = false;
};

// read_token returns the character class of a one-character operator as its code, so these
// numbers, and the bare 3 to 7 and 10 to 12 used below, must stay equal to the CL_ classes of the
// reader.
enum : int {
  OP_END = 0, OP_SHL = 8, OP_SHR = 9, OP_EQ = 13, OP_NE = 14, OP_LT = 15, OP_LE = 16, OP_GE = 17,
  OP_GT = 18, OP_AND = 19, OP_OR = 20, OP_QUEST = 21, OP_COLON = 22, OP_UPLUS = 24, OP_UMINUS = 25,
  OP_COMPL = 26, OP_NOT = 27, OP_OPEN = 28, OP_CLOSE = 29, OP_BOTTOM = 30
};

// Indexed by operator code, for messages; the order has to follow the codes, with "(none)" at 30
// for the bottom of the stack.
constexpr std::array<const char*, 31> kDisplay{
    "end of expression", "val", "id", "+", "-", "*", "/", "%", "<<", ">>", "&", "|", "^", "==", "!=", "<",
    "<=", ">=", ">", "&&", "||", "?", ":", ",", "unary +", "unary -", "~", "!", "(", ")", "(none)"};

// Precedence levels, doubled so that "?" can be stacked between the bottom and ":".
int arriving_precedence(int code) {
  // A higher number binds tighter. An arriving operator first applies the stacked ones of equal or
  // higher precedence, which makes equals group to the left: in 10 - 4 - 3 the second "-" meets 24
  // against 24, so 10 - 4 is done first.
  switch (code) {
    case OP_END: return 0;
    case 3: case 4: return 24;
    case 5: case 6: case 7: return 26;
    case OP_SHL: case OP_SHR: return 22;
    case 10: return 16;
    case 11: return 12;
    case 12: return 14;
    case OP_EQ: case OP_NE: return 18;
    case OP_LT: case OP_LE: case OP_GE: case OP_GT: return 20;
    case OP_AND: return 10;
    case OP_OR: return 8;
    case OP_QUEST: case OP_COLON: return 6;
    case OP_UPLUS: case OP_UMINUS: case OP_COMPL: case OP_NOT: return 28;
    case OP_OPEN: return 30;
    case OP_CLOSE: return 2;
    case OP_BOTTOM: return 4;
    default: return 0;
  }
}
// "(" arrives with 30 so that it is stacked over anything, then drops to 2 so that only ")" and
// the end reach it. "?" drops to 5, below the 6 of an arriving ":", so the ":" is stacked on top
// of its "?".
int stacked_precedence(int code) {
  if (code == OP_OPEN) return 2;
  if (code == OP_QUEST) return 5;
  return arriving_precedence(code);
}
bool is_unary(int code) { return code >= OP_UPLUS && code <= OP_NOT; }
// "?" needs an operand before it, like ":".
bool needs_operand_before(int code) {
  // Unary operators and "(" are the codes left out: they stand where an operand may start.
  return (code >= 3 && code <= OP_OR) || code == OP_QUEST || code == OP_COLON || code == OP_CLOSE ||
         code == OP_END;
}

// One of three results: an error already reported or silenced, an operand with its value, or an
// operator code. A bad constant can set both error and operand, so error must be tested first.
struct Token {
  bool error = false;
  bool operand = false;
  int code = 0;
  Value value;
};

bool printable7(text_char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); }

// A hex digit's value; 99 (above any base) for anything else.
int hex_value(text_char c) {
  const int v = text::hex_digit(unsigned(c));
  return v < 0 ? 99 : v;
}

// The next token start: white space and separator marks are passed over, before and
// after macro expansion.
text_char token_start() {
  for (;;) {
    text_char c = expand_token(skip_spaces());
    if (c != MARK_SEPARATOR && char_class(c) != CL_SPACE) return c;
  }
}

// A character constant after its opening quote. Escapes give one character each; a hex
// or octal escape whose value does not fit a character, a "\x" without digits and an
// empty constant are errors (193).
bool read_char_constant(Value& out, bool skip) {
  // The reader stays in string mode until the call near the end, so each way out of the loop has
  // to pass there.
  set_in_string(true);
  std::uint32_t value = 0;
  int count = 0;
  bool bad = false;
  for (;;) {
    text_char c = read_char();
    if (c == '\'') break;
    if (c == '\n' || c == 0) {
      // An unclosed constant ends with the line; the newline goes back so that the directive still
      // finds its end.
      unget_char();
      break;
    }
    std::uint32_t ch = c;
    if (c == '\\') {
      text_char d = read_char();
      switch (d) {
        case 'a': ch = 7; break;
        case 'b': ch = 8; break;
        case 'f': ch = 12; break;
        case 'n': ch = 10; break;
        case 'r': ch = 13; break;
        case 't': ch = 9; break;
        case 'v': ch = 11; break;
        case 'x': {
          ch = 0;
          int digits = 0;
          for (;;) {
            text_char h = read_char();
            int hv = h < 128 ? hex_value(h) : 99;
            if (hv > 15) {
              unget_char();
              break;
            }
            // Once past 0xFFFFFF the value sticks at 0x1000000. Without that cap '\x100000041'
            // would wrap in 32 bits to 0x41 and pass the range test below.
            ch = (ch > 0xFFFFFFu ? 0x1000000u : ch * 16 + std::uint32_t(hv));
            ++digits;
          }
          if (digits == 0 || ch > 0xFF) bad = true;
          break;
        }
        default:
          if (d >= '0' && d <= '7') {
            ch = d - '0';
            // At most three octal digits belong to the escape: '\377' is 255, '\400' is 256 and
            // refused, and in '\1234' the 4 is a second character.
            for (int i = 1; i < 3; ++i) {
              text_char o = read_char();
              if (o < '0' || o > '7') {
                unget_char();
                break;
              }
              ch = ch * 8 + (o - '0');
            }
            if (ch > 0xFF) bad = true;
          } else if (d == '\n' || d == 0) {
            // A backslash at the end of the line stands for itself; the newline is put back and
            // ends the constant on the next pass.
            unget_char();
            ch = '\\';
          } else {
            ch = d;
          }
      }
    }
    if (count == 0) {
      value = ch;
    } else {
      // Further characters shift the earlier ones up a byte, with a message for each: 'ab' is 97 *
      // 256 + 98 = 24930. Beyond four characters the first ones are shifted out of the 32 bits.
      value = value * 256 + ch;
      if (!skip) alert_msg(MSG_PP_CHAR_EXTRA, static_cast<char>(ch & 0xFF));
    }
    ++count;
  }
  set_in_string(false);
  if (count == 0) bad = true;
  if (bad) {
    alert_msg(MSG_PP_IF_BAD_CHAR_CONSTANT);
    return false;
  }
  out.v = value;
  // The constant is a signed int and is not sign-extended from a char: '\377' is 255, not -1.
  out.is_unsigned = false;
  return true;
}

// An integer constant, from the whole preprocessing number: its digits in its base, then
// one of the suffixes u, l, ll in either order and either case (ll as "ll" or "LL"). A
// value beyond 32 bits is cut to them with a warning (190); anything else is an error.
bool integer_value(const std::vector<text_char>& text, Value& out) {
  // The text must hold at least one character, without a closing 0. A leading 0 alone selects
  // octal, so "0" is read as an octal digit and "08" fails because the 8 is left over as a suffix.
  std::size_t i = 0, n = text.size();
  std::uint32_t base = 10;
  if (n >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  } else if (text[0] == '0') {
    base = 8;
  }
  const std::size_t first = i;
  std::uint64_t v = 0;
  bool too_big = false;
  for (; i < n; ++i) {
    const int hv = text[i] < 128 ? hex_value(text[i]) : 99;
    if (hv >= static_cast<int>(base)) break;
    v = v * base + std::uint32_t(hv);
    // Cutting after each digit keeps v below 2^32, so the next multiplication cannot overflow 64
    // bits. 0x100000001 thus ends as 1 with too_big set.
    if (v > 0xFFFFFFFFu) {
      too_big = true;
      v &= 0xFFFFFFFFu;
    }
  }
  // At least one digit must follow the prefix, which refuses a bare "0x".
  bool ok = i > first;
  bool u = false;
  int longs = 0;
  while (ok && i < n) {
    const text_char c = text[i];
    if ((c == 'u' || c == 'U') && !u) {
      u = true;
      ++i;
    } else if ((c == 'l' || c == 'L') && longs == 0) {
      // The second letter must have the same case as the first; in "1lL" the L is left over and
      // makes the number an error.
      longs = (i + 1 < n && text[i + 1] == c) ? 2 : 1;
      i += std::size_t(longs);
    } else {
      ok = false;
    }
  }
  if (!ok) {
    std::vector<text_char> t(text);
    t.push_back(0);
    alert_msg(MSG_PP_IF_BAD_NUMBER, tc_to8(t.data()));
    return false;
  }
  if (too_big) {
    std::vector<text_char> t(text);
    t.push_back(0);
    alert_msg(MSG_PP_CONSTANT_TOO_BIG, tc_to8(t.data()));
  }
  out.v = static_cast<std::uint32_t>(v);
  // A constant with the top bit set is unsigned in every base. So -2147483648 < 0 is 0: the
  // negated value is still unsigned 0x80000000.
  out.is_unsigned = u || too_big || (out.v & 0x80000000u) != 0;
  return true;
}

// The sink that scan_number calls gets only a character, so the target is passed here. It points
// to a local vector of read_token and must be set again before each scan.
std::vector<text_char>* number_text = nullptr;
void number_sink(text_char c) { number_text->push_back(c); }

// Reads past white space like skip_spaces, but leaves a newline or the end unread, so
// a malformed operand never takes the next line with it.
text_char next_on_line() {
  text_char c = skip_spaces();
  if (c == '\n' || c == 0) unget_char();
  return c;
}

// Gathers the words between the parentheses as bits in a mask, checks the mask for words that
// exclude each other, and looks the rest up in the size table. Words are read through token_start,
// so macros are expanded here. Each failure reports a message and returns false.
bool read_sizeof(Value& out) {
  text_char c = token_start();
  if (c == '\n' || c == 0) unget_char();
  if (c != '(') {
    alert_msg(MSG_PP_SIZEOF_SYNTAX);
    return false;
  }
  static const struct {
    const char* name;
    unsigned bits;
  } kTypes[] = {{"char", 1},   {"int", 2},   {"float", 4},   {"double", 8},
                {"short", 16}, {"long", 32}, {"signed", 64}, {"unsigned", 128}};
  unsigned type = 0;
  for (;;) {
    c = token_start();
    if (char_class(c) == CL_LETTER) {
      unsigned bits = 0;
      for (const auto& t : kTypes)
        if (tc_cmp8(token_buffer(), t.name) == 0) bits = t.bits;
      if (!bits) {
        alert_msg(MSG_PP_SIZEOF_NAME, tc_to8(token_buffer()));
        return false;
      }
      // A mask makes the order and repetition of the words irrelevant.
      type |= bits;
      continue;
    }
    if (c == '(') {
      // Accepts "(*)" with an optional "()" after it, the form of a function pointer, and records
      // it as 512.
      if (next_on_line() != '*' || next_on_line() != ')') {
        alert_msg(MSG_PP_SIZEOF_SYNTAX);
        return false;
      }
      text_char d = skip_spaces();
      if (d == '(') {
        if (next_on_line() != ')') {
          alert_msg(MSG_PP_SIZEOF_SYNTAX);
          return false;
        }
      } else {
        unget_char();
      }
      type |= 512;
      continue;
    }
    break;
  }
  if (c == '*') {
    // One "*" is taken; after it only ")" is valid, so a second "*" is a syntax error.
    type |= 256;
    c = token_start();
  }
  if (c == '\n' || c == 0) unget_char();
  if (c != ')') {
    alert_msg(MSG_PP_SIZEOF_SYNTAX);
    return false;
  }
  // Each mask is a group of words of which one at most may appear; m & (m - 1) is nonzero when two
  // bits are set. "long double" is 32 + 8 = 40, and under 0x3C both bits remain, so it is refused.
  // "unsigned long" is 160 and leaves a single bit or none in each group.
  for (unsigned mask : {0x3Cu, 0x0Fu, 0xCCu, 0x31u}) {
    unsigned m = type & mask;
    if (m & (m - 1)) {
      alert_msg(MSG_PP_SIZEOF_COMBINATION);
      return false;
    }
  }
  if (type & 512) {
    // For a function pointer the return type has no influence on the size, so the other bits are
    // dropped.
    type = 512 | 256;
  } else {
    type &= ~(64u | 128u);
    // "int" adds nothing after "short" or "long": "unsigned long int" is 162, becomes 34 without
    // its sign bit, then 32, the row of long.
    if (type & (16 | 32)) type &= ~2u;
  }
  if (!(type & 256) && type == 0) {
    alert_msg(MSG_PP_SIZEOF_NO_TYPE);
    return false;
  }
  const unsigned bits = type & ~256u;
  for (const auto& row : gi.size_table) {
    if (static_cast<unsigned>(row[0]) == bits) {
      // With the default table "char *" is 257: bits is 1, and the pointer column gives 4.
      std::int16_t size = (type & 256) ? row[2] : row[1];
      out.v = static_cast<std::uint32_t>(static_cast<std::int32_t>(size));
      // An unsigned size pulls the arithmetic around it to unsigned: with an int of 4, sizeof(int)
      // - 5 > 0 is true.
      out.is_unsigned = true;
      return true;
    }
  }
  alert_msg(MSG_PP_SIZEOF_NO_SIZE, type);
  return false;
}

// operand_expected tells a unary "+" or "-" from a binary one. skip silences some messages for a
// part whose value is not used; malformed tokens are errors there too. The end of the line is put
// back each time it is met, so asking again gives OP_END again.
Token read_token(bool operand_expected, bool skip) {
  Token t;
  for (;;) {
    text_char c = token_start();
    if (c == '\n' || c == 0) {
      unget_char();
      t.code = OP_END;
      return t;
    }
    const int cls = char_class(c);
    // A "##" after the token is handled before the token is interpreted; the loop then starts over
    // and reads what the paste left.
    if (cls != CL_DIGIT && cls != CL_LETTER && may_paste(cls) && next_is_paste()) {
      const text_char left[2] = {c, 0};
      paste_tokens(left);
      continue;
    }
    if (cls == CL_DIGIT) {
      std::vector<text_char> text;
      number_text = &text;
      scan_number(c, number_sink);
      if (next_is_paste()) {
        // paste_tokens takes text closed by a 0, which the scanned number lacks.
        text.push_back(0);
        paste_tokens(text.data());
        continue;
      }
      if (!integer_value(text, t.value)) {
        t.error = true;
        return t;
      }
      t.operand = true;
      return t;
    }
    if (c == '\'') {
      if (!read_char_constant(t.value, skip)) t.error = true;
      t.operand = true;
      return t;
    }
    if (c == '"') {
      alert_msg(MSG_PP_IF_STRING);
      t.error = true;
      return t;
    }
    if (cls == CL_LETTER) {
      if (next_is_paste()) {
        const text_char* tb = token_buffer();
        while (*tb == MARK_NOEXPAND) ++tb;
        paste_tokens(tb);
        continue;
      }
      const text_char* tb = token_buffer();
      // L'x': a wide character constant.
      if (tb[0] == 'L' && tb[1] == 0) {
        if (read_char() == '\'') {
          if (!read_char_constant(t.value, skip)) t.error = true;
          t.operand = true;
          return t;
        }
        unget_char();
      }
      if (tc_cmp8(tb, "defined") == 0) {
        // next_on_line does not expand macros; token_start would replace the very name that is to
        // be looked up.
        text_char d = next_on_line();
        const bool paren = d == '(';
        if (paren) d = next_on_line();
        if (char_class(d) != CL_LETTER) {
          alert_msg(MSG_PP_IF_DEFINED);
          t.error = true;
          return t;
        }
        t.value.v = lookup_macro(d) ? 1 : 0;
        if (paren && next_on_line() != ')') {
          alert_msg(MSG_PP_IF_DEFINED);
          t.error = true;
          return t;
        }
        t.operand = true;
        return t;
      }
      if (tc_cmp8(tb, "sizeof") == 0) {
        if (!read_sizeof(t.value)) t.error = true;
        t.operand = true;
        return t;
      }
      // Any other name left after expansion is an operand with the default value, a signed 0.
      t.operand = true;
      return t;
    }
    switch (cls) {
      case CL_EQUALS: {
        if (read_char() == '=') {
          t.code = OP_EQ;
          return t;
        }
        unget_char();
        alert_msg(MSG_PP_IF_ASSIGN);
        t.error = true;
        return t;
      }
      case CL_NOT:
      case CL_AMP:
      case CL_BAR:
      case CL_LESS:
      case CL_GREATER: {
        text_char d = read_char();
        // Starts as the one-character operator, whose code is its class; a matching second
        // character replaces it, any other is put back for the next token.
        int code = cls;
        if (cls == CL_NOT && d == '=') code = OP_NE;
        else if (cls == CL_AMP && d == '&') code = OP_AND;
        else if (cls == CL_BAR && d == '|') code = OP_OR;
        else if (cls == CL_LESS && d == '<') code = OP_SHL;
        else if (cls == CL_LESS && d == '=') code = OP_LE;
        else if (cls == CL_GREATER && d == '>') code = OP_SHR;
        else if (cls == CL_GREATER && d == '=') code = OP_GE;
        else unget_char();
        t.code = code;
        return t;
      }
      case CL_PLUS:
      case CL_MINUS: {
        // "++" and "--" are tokens of their own, and no #if operator.
        text_char d = read_char();
        // Only adjacent signs count: "- -1" is two unary operators, "--1" is an error.
        if (d == c) {
          alert_msg(MSG_PP_IF_MISPLACED, c == '+' ? "++" : "--");
          t.error = true;
          return t;
        }
        unget_char();
        t.code = operand_expected ? (cls == CL_PLUS ? OP_UPLUS : OP_UMINUS) : cls;
        return t;
      }
      case CL_STAR:
      case CL_SLASH:
      case CL_PERCENT:
      case CL_CARET:
      case CL_QUESTION:
      case CL_COLON:
      case CL_TILDE:
      case CL_OPEN:
      case CL_CLOSE:
        t.code = cls;
        return t;
      case CL_BACKSLASH: {
        // The newline after the backslash is consumed, so the expression goes on with the next
        // line.
        if (read_char() == '\n') continue;
        unget_char();
        alert_msg(MSG_PP_IF_BACKSLASH);
        t.error = true;
        return t;
      }
      case CL_NONE:
        // In a skipped part only the message is dropped; the evaluation still ends with 1.
        if (!skip) {
          if (c < 128 && printable7(c))
            alert_msg(MSG_PP_IF_BAD_CHAR, static_cast<char>(c));
          else
            alert_msg(MSG_PP_IF_BAD_CODE, static_cast<unsigned>(c));
        }
        t.error = true;
        return t;
      default:
        alert_msg(MSG_PP_IF_BAD_TOKEN);
        t.error = true;
        return t;
    }
  }
}

// prec is the stacked precedence. skip describes the operand to the right of the operator: bit 1
// marks a branch of "?:" that is not chosen, bit 2 a part that is dead as a whole, whichever
// branch is taken. Any nonzero value silences messages.
struct OpEntry {
  int code;
  int prec;
  int skip;
};

// Signed arithmetic that leaves 32 bits wraps, with a warning where the value is used.
void overflow(int skip) {
  if (!skip) alert_msg(MSG_PP_IF_OVERFLOW);
}
bool fits32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Operands take the usual arithmetic conversions: unsigned when either is. Comparisons
// and the logical operators give a signed 1 or 0; a shift has the type of its left
// operand.
bool apply(int code, int skip, std::vector<Value>& vals) {
  // Replaces the operands on top of vals with the result: one value for a unary operator, two for
  // the others, which the caller must have stacked. Skipped operators are computed as well, since
  // the stack has to keep its depth; skip only holds back messages.
  if (is_unary(code)) {
    Value& a = vals.back();
    switch (code) {
      case OP_UPLUS: break;
      case OP_UMINUS:
        // A signed 0x80000000 comes from arithmetic such as -2147483647 - 1, as a constant of that
        // value is unsigned. Its negation is itself.
        if (!a.is_unsigned && a.v == 0x80000000u) overflow(skip);
        a.v = 0u - a.v;
        break;
      case OP_COMPL: a.v = ~a.v; break;
      case OP_NOT:
        a.v = a.v == 0 ? 1 : 0;
        a.is_unsigned = false;
        break;
    }
    return true;
  }
  // The right operand was stacked last and comes off first; the order matters for "-", "/", "%",
  // shifts and comparisons.
  Value b = vals.back();
  vals.pop_back();
  Value a = vals.back();
  vals.pop_back();
  Value r;
  // One unsigned operand makes the comparison unsigned: -1 < 1u compares 0xFFFFFFFF with 1 and
  // gives 0.
  r.is_unsigned = a.is_unsigned || b.is_unsigned;
  const bool sign = !r.is_unsigned;
  const auto sa = static_cast<std::int32_t>(a.v), sb = static_cast<std::int32_t>(b.v);
  switch (code) {
    case 3:
      // The sum is formed unsigned, where wrapping is defined, and repeated in 64 bits only to
      // detect overflow: 2147483647 + 1 gives 0x80000000 and the warning.
      r.v = a.v + b.v;
      if (sign && !fits32(std::int64_t(sa) + sb)) overflow(skip);
      break;
    case 4:
      r.v = a.v - b.v;
      if (sign && !fits32(std::int64_t(sa) - sb)) overflow(skip);
      break;
    case 5:
      r.v = a.v * b.v;
      if (sign && !fits32(std::int64_t(sa) * sb)) overflow(skip);
      break;
    case 6:
    case 7:
      // Division by zero does not end the evaluation: the result is 0 and the rest is still
      // computed. In 0 && 1 / 0 the "/" carries a nonzero skip and stays silent.
      if (b.v == 0) {
        if (!skip) {
          if (code == 6) alert_msg(MSG_PP_DIV_ZERO);
          alert_msg(MSG_PP_DIV_ZERO_RESULT);
        }
        r.v = 0;
      } else if (sign) {
        // -2147483648 / -1 wraps to -2147483648, and its remainder is 0.
        if (sa == INT32_MIN && sb == -1) {
          if (code == 6) overflow(skip);
          r.v = code == 6 ? a.v : 0;
        } else {
          r.v = static_cast<std::uint32_t>(code == 6 ? sa / sb : sa % sb);
        }
      } else {
        r.v = code == 6 ? a.v / b.v : a.v % b.v;
      }
      break;
    case OP_SHL:
      // Only the low five bits of the count are used, as shifting by 32 or more is undefined in
      // C++: 1 << 33 is 1 << 1 = 2.
      r.v = a.v << (b.v & 31);
      r.is_unsigned = a.is_unsigned;
      break;
    case OP_SHR:
      r.v = a.v >> (b.v & 31);
      r.is_unsigned = a.is_unsigned;
      break;
    case 10: r.v = a.v & b.v; break;
    case 11: r.v = a.v | b.v; break;
    case 12: r.v = a.v ^ b.v; break;
    case OP_EQ: r.v = a.v == b.v; break;
    case OP_NE: r.v = a.v != b.v; break;
    case OP_LT: r.v = sign ? sa < sb : a.v < b.v; break;
    case OP_LE: r.v = sign ? sa <= sb : a.v <= b.v; break;
    case OP_GE: r.v = sign ? sa >= sb : a.v >= b.v; break;
    case OP_GT: r.v = sign ? sa > sb : a.v > b.v; break;
    case OP_AND: r.v = a.v != 0 && b.v != 0; break;
    case OP_OR: r.v = a.v != 0 || b.v != 0; break;
    default:
      alert_msg(MSG_PP_IF_NO_RULE, code);
      r.v = 0;
  }
  // These results are signed even for unsigned operands, so (1u < 2) - 2 is -1 and tests as less
  // than 0.
  if (code >= OP_EQ && code <= OP_OR) r.is_unsigned = false;
  vals.push_back(r);
  return true;
}
}  // namespace

// The indices are not checked: row must be 0 to 6 and column 0 to 2. Column 0 is the key that
// read_sizeof searches by; 1 and 2 hold the sizes.
void set_type_size(int row, int column, std::int16_t size) { gi.size_table[row][column] = size; }
void ifexpr_reset() { gi = IfState{}; }

// Keeps operators and values on two stacks. Operands are pushed at once; an operator first applies
// the stacked ones that bind at least as tightly, then is pushed itself. In 1 + 2 * 3 the "*" goes
// above the "+", and the end of the line applies "*", then "+", and returns 7. The newline is left
// unread for the caller.
std::int32_t eval_expression() {
  std::vector<OpEntry> ops;
  ops.reserve(16);
  std::vector<Value> vals;
  vals.reserve(16);
  // The bottom entry means ops.back() finds an entry from the start; it is recognised by its code
  // and never applied.
  ops.push_back({OP_BOTTOM, arriving_precedence(OP_BOTTOM), 0});
  bool operand_last = false;
  for (;;) {
    Token t = read_token(!operand_last, ops.back().skip != 0);
    if (t.error) return 1;
    if (t.operand) {
      if (operand_last) {
        alert_msg(MSG_PP_IF_EXTRA_OPERAND);
        return 1;
      }
      if (vals.size() == 127) {
        alert_msg(MSG_PP_IF_OPERANDS_FULL);
        return 1;
      }
      vals.push_back(t.value);
      operand_last = true;
      continue;
    }
    const int code = t.code;
    // Operands and operators must alternate, which is what lets apply pop its values unchecked. An
    // empty expression ends here too, as an end without an operand before it.
    if (needs_operand_before(code) != operand_last) {
      alert_msg(MSG_PP_IF_MISPLACED, kDisplay[code]);
      return 1;
    }
    // A closed parenthesis counts as an operand, so a binary operator may follow it.
    operand_last = code == OP_CLOSE;
    const int prec = arriving_precedence(code);
    bool consumed = false;
    for (;;) {
      // A copy, because the entry is popped before its fields are used.
      const OpEntry top = ops.back();
      if (top.prec < prec) break;
      // The stacked unary operator has no operand yet: in !-1 the "-" must go above the "!" and be
      // applied first.
      if (is_unary(code) && is_unary(top.code)) break;
      // Makes "?:" group to the right: a ? b : c ? d : e keeps the first ":" stacked until the
      // second conditional is complete.
      if (code == OP_QUEST && top.code == OP_COLON) break;
      if (top.code == OP_OPEN) {
        if (code != OP_CLOSE) {
          alert_msg(MSG_PP_IF_UNCLOSED_PAREN, kDisplay[code]);
          return 1;
        }
        ops.pop_back();
        consumed = true;
        break;
      }
      if (top.code == OP_QUEST) {
        consumed = true;
        break;
      }
      if (top.code == OP_BOTTOM) {
        if (code == OP_END) return vals.empty() ? 1 : static_cast<std::int32_t>(vals.back().v);
        // A ")" without its "(".
        alert_msg(MSG_PP_IF_MISPLACED, kDisplay[code]);
        return 1;
      }
      if (top.code == OP_COLON) {
        ops.pop_back();
        // A ":" is pushed without looking for its "?"; a missing one is noticed only here, when
        // the ":" is applied.
        if (ops.back().code != OP_QUEST) {
          alert_msg(MSG_PP_IF_COLON, kDisplay[ops.back().code]);
          return 1;
        }
        ops.pop_back();
        Value c3 = vals.back();
        vals.pop_back();
        Value c2 = vals.back();
        vals.pop_back();
        Value c1 = vals.back();
        vals.pop_back();
        Value r = c1.v != 0 ? c2 : c3;
        // The type comes from both branches, whichever is chosen: 1 ? -1 : 0u is the unsigned
        // 0xFFFFFFFF.
        r.is_unsigned = c2.is_unsigned || c3.is_unsigned;
        vals.push_back(r);
        continue;
      }
      ops.pop_back();
      apply(top.code, top.skip, vals);
    }
    if (consumed) continue;
    // Everything that binds tighter is applied by now, so vals.back() is the whole left operand,
    // and the entry below tells whether this part is skipped already.
    const int below = ops.back().skip;
    int skip = below;
    // The left side decides the result, so the right side is read and computed without messages,
    // as in 1 || 1 / 0.
    if (code == OP_AND && vals.back().v == 0) skip = 2;
    if (code == OP_OR && vals.back().v != 0) skip = 2;
    // Inside a part that is skipped already, both branches of "?:" are skipped as well.
    if (code == OP_QUEST) skip = (below != 0 ? 2 : 0) | (vals.back().v == 0 ? 1 : 0);
    // The entry below is the "?": bit 2 is kept and bit 1 turned over. In 0 ? 1 / 0 : 5 the "?"
    // has skip 1, which silences the "/", and the ":" gets 0.
    if (code == OP_COLON) skip = (below & 2) | ((below & 1) ^ 1);
    // The bottom entry counts too, so at most 127 operators can be pending at once.
    if (ops.size() == 128) {
      alert_msg(MSG_PP_IF_OPERATORS_FULL, kDisplay[code]);
      return 1;
    }
    ops.push_back({code, stacked_precedence(code), skip});
  }
}

}  // namespace defrin
