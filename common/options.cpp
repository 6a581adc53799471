// Option tables: matching a word against the rows, and the help lines made from them.
#include "common/options.h"

std::string option_help(std::span<const Option> table, std::size_t column) {
  std::string s;
  for (const Option& o : table) {
    if (o.help.empty()) continue;
    std::string_view syntax = o.syntax.empty() ? o.text : o.syntax;
    s += "  ";
    s += syntax;
    std::size_t used = 2 + syntax.size();
    s.append(used < column ? column - used : 1, ' ');
    for (char c : o.help) {
      s.push_back(c);
      if (c == '\n') s.append(column, ' ');
    }
    s.push_back('\n');
  }
  return s;
}
