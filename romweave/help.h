// romweave's option table, a common option table (text, syntax, help line, handler, letter
// case, shortest abbreviation, example): the parser, -HELP, --help and the usage text of
// message 941 all come from it.
#pragma once
#include <array>
#include <string_view>

#include "common/options.h"

namespace romweave {

// The fifteen entries of -HELP in their order, with the rows that are accepted but not
// listed (-E, -MAP=) after them. The input file, ",REPLACE" and "+" are entries for help
// only: no word is matched against them.
inline constexpr std::size_t kHelpEntries = 15;
extern const std::array<Option, kHelpEntries + 2> kOptions;

// The -HELP entry that `option` names (with or without its first character), or null.
const Option* help_find(std::string_view option);
void print_help_list();
void print_help_entry(const Option& e);

}  // namespace romweave
