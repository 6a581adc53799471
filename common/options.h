// Option tables: one constant row per option (its text, how much of it may be abbreviated,
// its letter case, what follows it, its handler and its help line), so that the parser,
// the usage text and --help are made from the same rows.
#pragma once
#include <cstdint>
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
  std::string_view help = {};       // the help line
  OptionHandler handler = nullptr;
  Letters letters = Letters::exact;
  Takes takes = Takes::rest;
  std::uint8_t shortest = 0;        // an abbreviation needs this many characters of the text
                                    // (0: the whole text is needed)
};

// The help lines of a table, "  <syntax><padding> <help>\n" each, the help column starting
// at `column` (a longer syntax gets one blank). A help text with '\n' continues on lines
// indented to the help column.
std::string option_help(std::span<const Option> table, std::size_t column = 20);
