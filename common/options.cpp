// Option tables: matching a word against the rows, the help lines made from them, and the
// one reader of -Wn[!].
#include "common/options.h"

#include <cstdint>

#include "common/alert.h"
#include "common/text.h"

namespace {

bool same(char a, char b, Letters letters) {
  return letters == Letters::any ? text::lower(a) == text::lower(b) : a == b;
}

// The number at the start of s, saturated to the range of int; false without a digit.
bool leading_number(std::string_view s, WarnRule::Number how, int& out) {
  // Text after the digits is ignored, so "3!" reads as 3 and the '!' is left for the caller to
  // find.
  std::size_t i = 0;
  if (how == WarnRule::Number::atoi) {
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  }
  bool negative = false;
  // A '+' is consumed only in the atoi reading; strictly read, "+4" stops here without a digit and
  // is refused below.
  if (i < s.size() && (s[i] == '-' || (s[i] == '+' && how == WarnRule::Number::atoi))) negative = s[i++] == '-';
  std::int64_t v = 0;
  std::size_t first = i;
  // Once v passes 2147483648 further digits are skipped, not added, so v stays below 2^35 and
  // cannot overflow: 99999999999 stops at 9999999999 and is then cut to 2147483647.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    if (v <= 2147483648) v = v * 10 + (s[i] - '0');
  // Strictly read, a value must start with a digit or '-'; a '-' alone reads as 0.
  if (i == first && !(how == WarnRule::Number::strict && negative)) return false;
  if (negative) v = -v;
  if (v > 2147483647) v = 2147483647;
  if (v < -2147483647 - 1) v = -2147483647 - 1;
  out = int(v);
  return true;
}

}  // namespace

const Option* option_find(std::span<const Option> table, std::string_view word, std::string_view& value) {
  for (const Option& o : table) {
    std::size_t m = 0;
    while (m < o.text.size() && m < word.size() && same(word[m], o.text[m], o.letters)) ++m;
    const bool whole = m == o.text.size();
    // "-FIX" shares three characters with "-FILL", so a row that needs four is passed over and a
    // later "-F" can take the word.
    if (!whole && (o.shortest == 0 || m < o.shortest)) continue;
    if (o.takes == Takes::nothing && m != word.size()) continue;
    // The value is a view into word, so it lives no longer than the word's characters.
    value = word.substr(m);
    return &o;
  }
  return nullptr;
}

bool option_apply(std::span<const Option> table, std::string_view word) {
  std::string_view value;
  const Option* o = option_find(table, word, value);
  if (!o) return false;
  // A row without a handler still counts as found: the word is accepted and nothing is done.
  if (o->handler) o->handler(value, word);
  return true;
}

std::string option_help(std::span<const Option> table, std::size_t column) {
  std::string s;
  for (const Option& o : table) {
    if (o.help.empty()) continue;
    std::string_view syntax = o.syntax.empty() ? o.text : o.syntax;
    s += "  ";
    s += syntax;
    std::size_t used = 2 + syntax.size();
    // With column 20, "-Tn" uses 5 characters and gets 15 blanks.
    s.append(used < column ? column - used : 1, ' ');
    for (char c : o.help) {
      s.push_back(c);
      if (c == '\n') s.append(column, ' ');
    }
    s.push_back('\n');
  }
  return s;
}

std::optional<int> warn_level_option(std::string_view value, std::string_view word, const WarnRule& rule) {
  const bool bang = word.find('!') != std::string_view::npos;
  // Set before the number is read, so it stays in force when a bad or too low value returns early
  // below.
  if (bang && rule.bang_first) alert_warnings_fail(1);
  int v = 0;
  bool good = leading_number(value, rule.number, v);
  if (good && v == 0 && rule.zero_digit && (value.empty() || value[0] != '0')) good = false;
  if (!good) {
    switch (rule.bad) {
      case WarnRule::Bad::zero: v = 0; break;
      case WarnRule::Bad::keep: return std::nullopt;
      case WarnRule::Bad::report:
        if (rule.bad_msg_word) alert_msg(rule.bad_msg, word);
        else alert_msg(rule.bad_msg);
        return std::nullopt;
    }
  }
  // high is applied only when clamping; otherwise just low is checked, and only if low_msg is set.
  if (rule.clamp) {
    v = v < rule.low ? rule.low : v > rule.high ? rule.high : v;
  } else if (v < rule.low && rule.low_msg) {
    alert_msg(rule.low_msg, std::int32_t(v));
    return std::nullopt;
  }
  alert_set_level(v);
  if (bang && !rule.bang_first) alert_warnings_fail(1);
  return v;
}
