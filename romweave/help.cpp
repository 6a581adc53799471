// The printers of -HELP and of the usage text of message 941, over the option table.
#include "romweave/help.h"

#include <cstdio>
#include <string>

#include "common/alert.h"
#include "common/text.h"
#include "common/msgno.h"
#include "romweave/options.h"
#include "romweave/scan.h"

namespace romweave {

// Finds entries in the listed part of kOptions and prints one of them, all of them, or a usage
// message. The rows after kHelpEntries are never found or printed. Entry 0, the input file, is
// recognised by its address, so the printers need a reference into the table and not a copy.
const Option* help_find(std::string_view option) {
  for (std::size_t i = 0; i < kHelpEntries; ++i) {
    const Option& e = kOptions[i];
    const std::string_view name = e.text;
    if (text::iequal(option, name) || text::iequal(option, name.substr(1))) return &e;
  }
  return nullptr;
}

void print_help_list() {
  alert_msg(MSG_ROMWEAVE_HELP_HEADING);
  alert_msg(MSG_ROMWEAVE_HELP_COLUMNS);
  // The width of 9 is a minimum: a longer name such as "-ADDRESSING" is printed whole and moves
  // its colon to the right.
  for (std::size_t i = 0; i < kHelpEntries; ++i) alert_printf("  %-*s : %s\n", 9, kOptions[i].text, kOptions[i].help);
}

void print_help_entry(const Option& e) {
  auto text = [](std::string_view v) { return std::string(v); };
  const std::string name = text(e.text), help = text(e.help), syntax = text(e.syntax), example = text(e.example);
  // The input file's syntax and example go before its name, not after it.
  if (&e == &kOptions[0]) {
    std::printf(" %s : %s\n  USAGE: %s%s\n", name.c_str(), help.c_str(), syntax.c_str(), name.c_str());
    std::printf("  Example: %s%s\n", example.c_str(), name.c_str());
  } else {
    std::printf(" %s : %s\n  USAGE: %s%s\n", name.c_str(), help.c_str(), name.c_str(), syntax.c_str());
    std::printf("  Example: %s%s\n", name.c_str(), example.c_str());
  }
}

void usage_error(std::string_view entry_name) {
  const Option* e = help_find(entry_name);
  // A name that is not in the list prints nothing, so callers must pass an entry's text, with or
  // without its first character.
  if (e == nullptr) return;
  if (e == &kOptions[0])
    alert_msg(MSG_ROMWEAVE_USAGE, e->text, e->syntax, e->text);
  else
    alert_msg(MSG_ROMWEAVE_USAGE, e->text, e->text, e->syntax);
}

}  // namespace romweave
