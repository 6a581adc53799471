// Option tables: one constant row per option (its text, how much of it may be abbreviated,
// its letter case, what follows it, its handler and its help line), so that the parser,
// the usage text and --help are made from the same rows.
//
// How a tool adopts it (linum/linum.cpp is the worked example):
//
//   void tab_option(std::string_view value, std::string_view word);   // sets module state
//   constexpr WarnRule kWarn{...};                 // how this tool reads -Wn[!] (see below)
//   constexpr Option kOptions[] = {
//       {"-T", "-Tn", "tab stops every n columns", tab_option, Letters::any},
//       {"-FILL", "-FILL=code@start-end", "fill unused memory", fill_option, Letters::any,
//        Takes::rest, 5, "=FFFF@0-1FFF"},           // shortest abbreviation, -HELP example
//       warn_row<kWarn>(Letters::any),
//   };
//   ... ProgramInfo{..., .table = kOptions} for startup(): --help lists the rows' help;
//   for each option word:  if (!option_apply(kOptions, word)) <the tool's unknown-option path>
//
// Rows are tried in order and the first that matches wins, so a longer text goes before a
// shorter one it begins with ("-FILL" before "-F"). A handler reads module state of its tool
// (one struct per module) and reports its own errors. romweave's -HELP entries are the rows
// themselves: for -HELP=CK, option_find(kOptions, "-CK", value) gives the row whose syntax,
// help and example make the entry; words that are no option (an input file, ",REPLACE")
// can be rows without a handler in a table used for help only.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

enum class Letters : std::uint8_t { exact, any };  // letter case of the option text
enum class Takes : std::uint8_t {
  nothing,  // the word is the option text alone
  rest,     // the rest of the word after the text is the value (it may be empty)
};

// Called with the value (the rest of the word after the option text) and the whole word.
using OptionHandler = void (*)(std::string_view value, std::string_view word);

struct Option {
  std::string_view text = {};       // "-T", "-FILL", "--edf="
  std::string_view syntax = {};     // the help column ("-Tn"); empty: the text
  std::string_view help = {};       // the help line; empty: accepted, not listed
  OptionHandler handler = nullptr;
  Letters letters = Letters::exact;
  Takes takes = Takes::rest;
  std::uint8_t shortest = 0;        // an abbreviation needs this many characters of the text
                                    // (0: the whole text is needed)
  std::string_view example = {};    // what a help entry shows as an example (romweave's -HELP)
};

// The first row that `word` is written as, or nullptr. A row matches when the word begins
// with its text (in the row's letter case), or, for a row with `shortest`, with at least
// that many characters of it; `value` is then the rest of the word. A Takes::nothing row
// matches only a word with nothing after the text.
const Option* option_find(std::span<const Option> table, std::string_view word, std::string_view& value);
// Finds the row and calls its handler; false when no row matches.
bool option_apply(std::span<const Option> table, std::string_view word);

// The help lines of a table, "  <syntax><padding> <help>\n" each, the help column starting
// at `column` (a longer syntax gets one blank). A help text with '\n' continues on lines
// indented to the help column.
std::string option_help(std::span<const Option> table, std::size_t column = 20);

// -Wn[!], the warning level, as one row for every tool. The tools take the same option with
// small differences, which a rule states:
//   number      how the level is read: like atoi (white space and a '+' or '-' first;
//               linum, romweave) or strictly (a digit or '-' first, and '-' with no digit
//               after it is 0, as strtol reads it; romform, defrin)
//   bad         a value without a number: level 0 (linum), the level kept (defrin), or the
//               message `bad_msg` and nothing changes (romform 393, romweave 168 with the word)
//   zero_digit  a level of 0 must be spelled with a '0' first, else it is bad (romweave)
//   low, high   the range; a level outside is clamped (romweave -9..9), or below `low`
//               reported with `low_msg` and the level (romform 523), or unchecked
//   bang_first  '!' anywhere in the word makes shown warnings fail the run even when the
//               number is bad (linum, romform, defrin); else only with a good number (romweave)
struct WarnRule {
  enum class Number : std::uint8_t { atoi, strict } number = Number::atoi;
  enum class Bad : std::uint8_t { zero, keep, report } bad = Bad::zero;
  unsigned bad_msg = 0;
  bool bad_msg_word = false;  // the message takes the word as its argument
  bool zero_digit = false;
  int low = -2147483647 - 1, high = 2147483647;
  bool clamp = false;
  unsigned low_msg = 0;
  bool bang_first = true;
};
// Applies -W's value by the rule: alert_set_level and alert_warnings_fail. Returns the level
// set, or nullopt when none was.
std::optional<int> warn_level_option(std::string_view value, std::string_view word, const WarnRule& rule);

// The -W row of a tool whose rule is `R` (an object of static storage).
template <const WarnRule& R>
constexpr Option warn_row(Letters letters, std::string_view help = "warning level n; '!' makes shown warnings count as failure") {
  return Option{"-W", "-Wn[!]", help, [](std::string_view v, std::string_view w) { warn_level_option(v, w, R); },
                letters, Takes::rest};
}
