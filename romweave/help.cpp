// The option help table and its printers.
#include "romweave/help.h"

#include <cstdio>

#include "common/alert.h"
#include "common/text.h"
#include "common/msgno.h"
#include "romweave/options.h"
#include "romweave/scan.h"

namespace romweave {

const std::array<HelpEntry, 15> kHelp{{
    {"file.hex", "[r[start]-[end]][sOffset],", "Specify a hex input file. Optionally restrict input to r[start]-[end] range. Optionally address-shift code by [Offset]", "r0-1FFs1F00,"},
    {"-ADDRESSING", "=addrFormat", "Specify the native input format for all address components in romweave options. (1 = byte address, 2 = word address)", "=1"},
    {"-CK", "=start-end@dest[+offset][wWidth][tCode][gAlgorithm]", "Calculate a checksum between start and end addresses, store result at destination address.\n\tOptional controls are '+' add initial offset,\n\t'w' set byte-width of result (use negative width for little-endian result),\n\t't' specify trailing hexcode for each byte in result,\n\t'g' select which algorithm to use when calculating checksum.\n", "=0-1FFF@5FFC+1234w-2t34w2"},
    {"-FILL", "=hexcode@start-end[,data]", "Specify a hexadecimal code for filling unused memory locations within an address range.\n\tOptionally adding \",data\" will only fill records within range that contain data.\n\tOmitting \",data\" will fill all records within the address range.", "=FFFF@0-1FFF,data"},
    {"-FIND", "=findcode[Mbitmask]@start-end[/align][w][tTitle][,REPLACE=...]", "Find occurances of an opcode within an address range, optionally masked with Mbitmask.\n\tThe numeral following the '/' specifies the X byte boundary that matching op-codes must align with.\n\tBy adding 'w' romweave will issue a warning each time the opcode is found.\n\tText trailing the optional 't' is an explanitory title for this search. (Titles make warnings/logs more descriptive)\n\t-FIND can be trailed with a ,REPLACE specification.", "=C000FFE8MF000F000@0-FFFF/2wt\"ADD Instruction\",REPLACE..."},
    {"-FORMAT", "=INHXtype[,reclength]", "Specify what type of Intel HEX file to generate [INHX8M/INHX32/INHX032] and maximum number of bytes per record", "=INHX8M,16"},
    {"-HELP", "=option", "Display all command line options, or show usage of one specific option.", "=CK"},
    {"-LOGFILE", "=filename", "Save a descriptive report to this file", "=logfile.txt"},
    {"-O", "filename", "Save the output to the file specified", "output.hex"},
    {"-SERIAL", "=value[+/-incr]@address[+/-interval][r<repetitions>]", "Store a hex code (or series of codes) at a fixed address. Eg. serial number", "=1234@3000"},
    {"-STRING", "@address[tCode]=\"Some string\"", "Embed an ASCII string at a fixed address Eg. time stamp. Optional 't' control = trail each byte in string with this hexcode", "@3000=\"My favourite string\\n\""},
    {"-STRPACK", "@address=\"Some string\"", "Embed and string-pack an ASCII string at a fixed address", "@3000=\"My favourite packed string\\n\""},
    {",REPLACE", "=replacecode[Mbitmask]", "Only used in conjunction with -FIND. If the find code is found, replace it with this code\n\tSee also -FIND", "=5200FFFFMFF00FFFF"},
    {"-W", "level[!]", "Adjust the sensitivity of warnings, add '!' to stop on warnings", "9!"},
    {"+", "<argument>", "Prepend an argument with '+' to use forced storage ie. Any overlapping data will be overwritten", "input.hex +-SERIAL=1234@1000"},
}};

const HelpEntry* help_find(std::string_view option) {
  for (const HelpEntry& e : kHelp) {
    const std::string_view name = e.name;
    if (text::iequal(option, name) || text::iequal(option, name.substr(1))) return &e;
  }
  return nullptr;
}

void print_help_list() {
  alert_msg(MSG_ROMWEAVE_HELP_HEADING);
  alert_msg(MSG_ROMWEAVE_HELP_COLUMNS);
  for (const HelpEntry& e : kHelp) alert_printf("  %-*s : %s\n", 9, e.name, e.description);
}

void print_help_entry(const HelpEntry& e) {
  if (&e == &kHelp[0]) {
    std::printf(" %s : %s\n  USAGE: %s%s\n", e.name, e.description, e.syntax, e.name);
    std::printf("  Example: %s%s\n", e.example, e.name);
  } else {
    std::printf(" %s : %s\n  USAGE: %s%s\n", e.name, e.description, e.name, e.syntax);
    std::printf("  Example: %s%s\n", e.name, e.example);
  }
}

void usage_error(std::string_view entry_name) {
  const HelpEntry* e = help_find(entry_name);
  if (e == nullptr) return;
  if (e == &kHelp[0])
    alert_msg(MSG_ROMWEAVE_USAGE, e->name, e->syntax, e->name);
  else
    alert_msg(MSG_ROMWEAVE_USAGE, e->name, e->name, e->syntax);
}

}  // namespace romweave
