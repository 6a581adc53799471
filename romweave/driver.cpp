// The driver: reads the arguments into the run configuration, then loads the inputs,
// applies the operations in their fixed order and writes the HEX output and the log.
#include "romweave/driver.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "common/alert.h"
#include "common/text.h"
#include "common/startup.h"
#include "romweave/help.h"
#include "romweave/hexin.h"
#include "romweave/image.h"
#include "romweave/map.h"
#include "common/msgno.h"
#include "romweave/ops.h"
#include "romweave/options.h"
#include "romweave/output.h"
#include "romweave/scan.h"

namespace romweave {
namespace {

// Turns the command line into settings and then runs the whole job. romweave_main takes the words
// one by one: input files go to add_input, and options go through kOptions to the small row
// handlers, which mostly record a setting in config() or pass the word to a reader. The operations
// on the image start only after the last word has been read, so the order of options on the
// command line does not change the order of the steps. Help requests end the run before that
// point.
void banner(const char* invocation) {
  alert_msg(MSG_ROMWEAVE_BANNER, 114);
  alert_printf("Copyright (C) 2007 ZELTRIX Software. All rights reserved.");
  alert_msg(MSG_ROMWEAVE_BANNER_END, invocation);
}

// Reads only the -ADDRESSING words, ahead of the main loop, because add_input multiplies addresses
// by the unit as soon as it meets an input. Within this function a unit of 0 means that none has
// been set yet; the last line turns it into the default of 1.
void prescan_addressing(int argc, char** argv) {
  Config& cfg = config();
  cfg.unit = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view s = argv[i];
    if (!text::istarts_with(s, "-addressing=")) continue;
    std::uint64_t v = 0;
    // Position 12 is the first character after "-addressing=".
    if (!scan_hex(s, 12, v)) {
      usage_error("-ADDRESSING");
      continue;
    }
    // A second -ADDRESSING is reported and the first value stays in force.
    if (cfg.unit != 0) {
      alert_msg(MSG_ROMWEAVE_TABLE_FULL, "-ADDRESSING", 1u);
      continue;
    }
    // The unsigned subtraction lets one comparison cover both ends: 1 to 4 become 0 to 3, while 0
    // wraps round to 0xFFFFFFFF and is reported too.
    if (std::uint32_t(v) - 1 > 3) alert_msg(MSG_ROMWEAVE_BAD_ADDRESSING, "-ADDRESSING");
    cfg.unit = std::uint32_t(v);
  }
  if (cfg.unit == 0) cfg.unit = 1;
}

// -Wlevel[!]: the warning threshold, clamped to -9..9; a level of 0 is written with a '0'
// (anything else that reads as 0 is the unknown option 168), and '!' with a good level makes
// shown warnings fail the run, as the other tools' -W does.
constexpr WarnRule kWarn{.bad = WarnRule::Bad::report, .bad_msg = MSG_UNKNOWN_OPTION, .bad_msg_word = true,
                         .zero_digit = true, .low = -9, .high = 9, .clamp = true, .bang_first = false};

// The common row, with the syntax and example of romweave's -HELP=W entry.
constexpr Option warn_option() {
  Option o = warn_row<kWarn>(Letters::any, "Adjust the sensitivity of warnings, add '!' to stop on warnings");
  o.syntax = "level[!]";
  o.example = "9!";
  return o;
}

void unknown(std::string_view word) { alert_msg(MSG_UNKNOWN_OPTION, word); }

// The handlers of the option rows: `value` is the word after the row's text.
void addressing_row(std::string_view value, std::string_view word) {
  if (value.empty() || value[0] != '=') unknown(word);  // "-addressing=" was read by the pre-scan
}
// The forced flag is that of the word being handled; romweave_main sets it just before the row is
// applied.
void ck_row(std::string_view, std::string_view word) { read_ck(word, config().forced); }
void fill_row(std::string_view, std::string_view word) { read_fill(word); }
void find_row(std::string_view, std::string_view word) { read_find(word); }
void format_row(std::string_view value, std::string_view word) {
  if (value.empty() || value[0] != '=')
    unknown(word);
  else
    read_format(word);
}
// Only raises a flag, since a handler is not given the program's name that the banner needs. The
// main loop tests the flag after each word and does the printing.
void help_row(std::string_view, std::string_view) { config().help_asked = true; }
void logfile_row(std::string_view value, std::string_view) {
  if (value.size() < 2 || value[0] != '=' || value[1] == '-') {
    usage_error("-LOGFILE");  // no name, or an option where the name belongs
    return;
  }
  config().log_name = std::string(value.substr(1));
  config().log = true;
}
void output_row(std::string_view value, std::string_view) {
  Config& cfg = config();
  if (!value.empty() && value[0] == '-') {
    usage_error("-O");  // an option where the file name belongs: nothing is written under it
    cfg.out_empty = true;
  } else if (!value.empty()) {
    cfg.out_name = std::string(value);
  } else {
    // A bare -O asks for no HEX file. It does not clear a name given by another -O, and with a
    // name present the file is still written.
    cfg.out_empty = true;
  }
}
void serial_row(std::string_view, std::string_view word) { read_serial(word, config().forced); }
void string_row(std::string_view, std::string_view word) { read_string(word, config().forced); }
void strpack_row(std::string_view, std::string_view) { alert_msg(MSG_ROMWEAVE_NO_STRPACK); }
void layouts_row(std::string_view, std::string_view) { alert_use_formats(1); }
// The row's text includes the '=', so `value` starts right after it. An empty value, or one that
// starts with a comma, makes the word an unknown option.
void map_row(std::string_view value, std::string_view word) {
  if (!value.empty() && value[0] != ',')
    map_option(value);
  else
    unknown(word);
}

}  // namespace

// Each name is compared over its whole length, letter case ignored, except -SERIAL and
// -STRING, of which six characters are enough ("-SERIA", "-STRIN").
const std::array<Option, kHelpEntries + 2> kOptions{{
    {"file.hex", "[r[start]-[end]][sOffset],", "Specify a hex input file. Optionally restrict input to r[start]-[end] range. Optionally address-shift code by [Offset]", nullptr, Letters::any, Takes::rest, 0, "r0-1FFs1F00,"},
    {"-ADDRESSING", "=addrFormat", "Specify the native input format for all address components in romweave options. (1 = byte address, 2 = word address)", addressing_row, Letters::any, Takes::rest, 0, "=1"},
    {"-CK", "=start-end@dest[+offset][wWidth][tCode][gAlgorithm]", "Calculate a checksum between start and end addresses, store result at destination address.\n\tOptional controls are '+' add initial offset,\n\t'w' set byte-width of result (use negative width for little-endian result),\n\t't' specify trailing hexcode for each byte in result,\n\t'g' select which algorithm to use when calculating checksum.\n", ck_row, Letters::any, Takes::rest, 0, "=0-1FFF@5FFC+1234w-2t34w2"},
    {"-FILL", "=hexcode@start-end[,data]", "Specify a hexadecimal code for filling unused memory locations within an address range.\n\tOptionally adding \",data\" will only fill records within range that contain data.\n\tOmitting \",data\" will fill all records within the address range.", fill_row, Letters::any, Takes::rest, 0, "=FFFF@0-1FFF,data"},
    {"-FIND", "=findcode[Mbitmask]@start-end[/align][w][tTitle][,REPLACE=...]", "Find occurances of an opcode within an address range, optionally masked with Mbitmask.\n\tThe numeral following the '/' specifies the X byte boundary that matching op-codes must align with.\n\tBy adding 'w' romweave will issue a warning each time the opcode is found.\n\tText trailing the optional 't' is an explanitory title for this search. (Titles make warnings/logs more descriptive)\n\t-FIND can be trailed with a ,REPLACE specification.", find_row, Letters::any, Takes::rest, 0, "=C000FFE8MF000F000@0-FFFF/2wt\"ADD Instruction\",REPLACE..."},
    {"-FORMAT", "=INHXtype[,reclength]", "Specify what type of Intel HEX file to generate [INHX8M/INHX32/INHX032] and maximum number of bytes per record", format_row, Letters::any, Takes::rest, 0, "=INHX8M,16"},
    {"-HELP", "=option", "Display all command line options, or show usage of one specific option.", help_row, Letters::any, Takes::rest, 0, "=CK"},
    {"-LOGFILE", "=filename", "Save a descriptive report to this file", logfile_row, Letters::any, Takes::rest, 0, "=logfile.txt"},
    {"-O", "filename", "Save the output to the file specified", output_row, Letters::any, Takes::rest, 0, "output.hex"},
    {"-SERIAL", "=value[+/-incr]@address[+/-interval][r<repetitions>]", "Store a hex code (or series of codes) at a fixed address. Eg. serial number", serial_row, Letters::any, Takes::rest, 6, "=1234@3000"},
    {"-STRING", "@address[tCode]=\"Some string\"", "Embed an ASCII string at a fixed address Eg. time stamp. Optional 't' control = trail each byte in string with this hexcode", string_row, Letters::any, Takes::rest, 6, "@3000=\"My favourite string\\n\""},
    {"-STRPACK", "@address=\"Some string\"", "Embed and string-pack an ASCII string at a fixed address", strpack_row, Letters::any, Takes::rest, 0, "@3000=\"My favourite packed string\\n\""},
    {",REPLACE", "=replacecode[Mbitmask]", "Only used in conjunction with -FIND. If the find code is found, replace it with this code\n\tSee also -FIND", nullptr, Letters::any, Takes::rest, 0, "=5200FFFFMFF00FFFF"},
    warn_option(),
    {"+", "<argument>", "Prepend an argument with '+' to use forced storage ie. Any overlapping data will be overwritten", nullptr, Letters::any, Takes::rest, 0, "input.hex +-SERIAL=1234@1000"},
    {"-E", "", "", layouts_row, Letters::any, Takes::rest, 0, ""},
    {"-MAP=", "", "", map_row, Letters::any, Takes::rest, 0, ""},
}};

namespace {

// `s` is the whole option word, so "-HELP=CK" looks up "CK". Only a name that is found ends here
// with its single entry; an unknown name gets a message and then the full list, and a word without
// a name gets the banner and then the list.
void help(std::string_view s, const char* invocation) {
  const std::size_t eq = s.find('=');
  // Something must follow the '=': an empty name would match the "+" entry in help_find, whose
  // text is empty without its first character.
  if (eq != std::string_view::npos && eq + 1 < s.size()) {
    const std::string_view option = s.substr(eq + 1);
    if (const Option* e = help_find(option)) {
      print_help_entry(*e);
      return;
    }
    alert_msg(MSG_ROMWEAVE_NO_HELP, option);
  } else {
    banner(invocation);
  }
  print_help_list();
}

}  // namespace

namespace {

// --help: the usage, then each help-table entry with its syntax and the first line of its
// description (-HELP=<option> shows the whole entry).
const std::string& help_options() {
  static const std::string text = [] {
    std::string t;
    for (std::size_t i = 0; i < kHelpEntries; ++i) {
      const Option& e = kOptions[i];
      const std::string_view d = e.help;
      // Entry 0 is the input file, whose syntax is a prefix of the name, as in
      // "r0-1FFs1F00,file.hex"; the other entries put the name first. When a description has no
      // line break, find returns npos and substr takes all of it.
      t += "  " + std::string(i == 0 ? e.syntax : e.text) + std::string(i == 0 ? e.text : e.syntax) + "\n      " +
           std::string(d.substr(0, d.find('\n'))) + "\n";
    }
    return t;
  }();
  return text;
}

const ProgramInfo& program_info() {
  static const CommonOptionRow kCommon{};
  static const ProgramInfo kInfo{
      .name = "romweave",
      .usage = "Usage: romweave input... [options]\n"
               "Merges up to five Intel HEX or S-record files into one memory image, adds fill,\n"
               "serial numbers, strings and checksums (sums and CRCs), finds and replaces opcodes,\n"
               "and writes one Intel HEX file and a report. -HELP=option shows one option in full.\n",
      .options = help_options(),
      .common = &kCommon};
  return kInfo;
}

}  // namespace

int romweave_main(int argc, char** argv) {
  alert_set_component("romweave");
  startup(argc, argv, program_info());
  // argv[0] may be null or absent, so a fixed name stands in for it in the messages.
  const char* invocation = argc > 0 && argv[0] != nullptr ? argv[0] : "romweave";
  if (argc <= 1) {
    banner(invocation);
    alert_msg(MSG_ROMWEAVE_NO_ARGUMENTS, invocation);
    return 0;
  }
  // This must come before the loop, so that -ADDRESSING also applies to inputs named ahead of it.
  // With a unit of 2, "rA-1F,in.hex" selects bytes 0x14 to 0x3F, the end taking in the last byte
  // of its word.
  prescan_addressing(argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string_view s = argv[i];
    const bool forced = !s.empty() && s[0] == '+';
    if (forced) s.remove_prefix(1);
    // Set anew for every word, so a '+' affects only the word it precedes: "+-SERIAL=1234@1000" is
    // read as a forced -SERIAL, and the next word is unforced unless it has its own '+'.
    config().forced = forced;
    // Whatever does not begin with '-' once the '+' is removed is an input. The file is opened
    // here, but its records are read only after the loop.
    if (s.empty() || s[0] != '-') {
      add_input(s, forced, config().unit);
      continue;
    }
    // Words with two dashes belong to the options common to the tools and are not looked up in
    // kOptions.
    if (s.size() > 1 && s[1] == '-') {
      static const CommonOptionRow kRow{};
      if (common_option(s, kRow) != CommonResult::handled) unknown(s);
    } else if (!option_apply(kOptions, s)) {
      unknown(s);
    }
    // Tested after each word, so the words after -HELP are never handled and no operation runs.
    if (config().help_asked) {
      help(s, invocation);
      return 0;
    }
  }
  alert_position(nullptr, nullptr, nullptr, nullptr);

  Config& cfg = config();
  read_all_inputs();
  if (cfg.log) log_title(cfg);
  // Searches come before serials, strings and fills, so they work on the image as the inputs left
  // it. The report text is gathered only when a log is wanted; otherwise run_finds gets null.
  if (!cfg.find.items().empty()) {
    std::string report;
    run_finds(cfg, cfg.log ? &report : nullptr);
    if (cfg.log) log_find_report(cfg, report);
  }
  run_serials(cfg);
  run_strings(cfg);
  // The checksums take two steps around the fills: their places are reserved before, and their
  // values computed after, so that the sums are taken over the filled image. Moving either call
  // across run_fills would change the result.
  reserve_checksums(cfg);
  run_fills(cfg);
  compute_checksums(cfg);
  // Skipped only when -O came without a usable name and no other -O supplied one.
  if (!cfg.out_empty || !cfg.out_name.empty()) write_hex_output(cfg);
  write_map();
  if (cfg.log) write_log_report(cfg);
  return alert_failed();
}

// Can run after a complete run or one cut short: read_all_inputs sets each stream to null once it
// has closed it, and inputs_close_all passes over null streams.
void romweave_cleanup() {
  inputs_close_all();
  image_release();
}

// Clears the state that outlives a call of romweave_main, so that one process can make several
// runs. The help text built by help_options may stay, as it depends only on the constant table.
void romweave_reset_for_tests() {
  inputs_reset_for_tests();
  image_reset_for_tests();
  config_reset_for_tests();
  log_reset_for_tests();
  map_reset_for_tests();
}

}  // namespace romweave
