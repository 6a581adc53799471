// The option help table: the -HELP listing and the usage text of message 941.
#pragma once
#include <array>
#include <string_view>

namespace romweave {

struct HelpEntry {
  const char* name;
  const char* syntax;
  const char* description;
  const char* example;
};
extern const std::array<HelpEntry, 15> kHelp;

const HelpEntry* help_find(std::string_view option);
void print_help_list();
void print_help_entry(const HelpEntry& e);

}  // namespace romweave
