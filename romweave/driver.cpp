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

void banner(const char* invocation) {
  alert_msg(MSG_ROMWEAVE_BANNER, 114);
  alert_printf("Copyright (C) 2007 ZELTRIX Software. All rights reserved.");
  alert_msg(MSG_ROMWEAVE_BANNER_END, invocation);
}

void prescan_addressing(int argc, char** argv) {
  Config& cfg = config();
  cfg.unit = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view s = argv[i];
    if (!text::istarts_with(s, "-addressing=")) continue;
    std::uint64_t v = 0;
    if (!scan_hex(s, 12, v)) {
      usage_error("-ADDRESSING");
      continue;
    }
    if (cfg.unit != 0) {
      alert_msg(MSG_ROMWEAVE_TABLE_FULL, "-ADDRESSING", 1u);
      continue;
    }
    if (std::uint32_t(v) - 1 > 3) alert_msg(MSG_ROMWEAVE_BAD_ADDRESSING, "-ADDRESSING");
    cfg.unit = std::uint32_t(v);
  }
  if (cfg.unit == 0) cfg.unit = 1;
}

void read_w(std::string_view s) {
  Config& cfg = config();
  if (s.find('!') != std::string_view::npos) cfg.warn_stop = true;
  std::int32_t level = 0;
  if (!scan_dec(s, 2, level)) level = 0;
  if (level == 0 && (s.size() < 3 || s[2] != '0')) {
    alert_msg(MSG_UNKNOWN_OPTION, s);
    return;
  }
  cfg.warn_level = level > 9 ? 9 : level < -9 ? -9 : level;
  // The same meaning as the other tools' -W: the warning threshold, and '!' makes shown
  // warnings fail the run.
  alert_set_level(cfg.warn_level);
  if (cfg.warn_stop) alert_warnings_fail(1);
}

enum class Parse { go_on, help_done };

Parse read_option(std::string_view s, bool forced) {
  Config& cfg = config();
  const char family = s.size() > 1 ? char(s[1] >= 'a' && s[1] <= 'z' ? s[1] - 32 : s[1]) : '\0';
  switch (family) {
    case '-': {
      static const CommonOptionRow kRow{};
      if (common_option(s, kRow) != CommonResult::handled) alert_msg(MSG_UNKNOWN_OPTION, s);
      return Parse::go_on;
    }
    case 'A':
      if (!text::istarts_with(s, "-addressing=")) alert_msg(MSG_UNKNOWN_OPTION, s);
      return Parse::go_on;
    case 'C':
      if (text::istarts_with(s, "-CK"))
        read_ck(s, forced);
      else
        alert_msg(MSG_UNKNOWN_OPTION, s);
      return Parse::go_on;
    case 'E':
      alert_use_formats(1);
      return Parse::go_on;
    case 'F':
      if (text::istarts_with(s, "-FILL"))
        read_fill(s);
      else if (text::istarts_with(s, "-FIND"))
        read_find(s);
      else if (text::istarts_with(s, "-FORMAT="))
        read_format(s);
      else
        alert_msg(MSG_UNKNOWN_OPTION, s);
      return Parse::go_on;
    case 'H':
      if (!text::istarts_with(s, "-HELP")) {
        alert_msg(MSG_UNKNOWN_OPTION, s);
        return Parse::go_on;
      }
      return Parse::help_done;
    case 'L':
      if (!text::istarts_with(s, "-LOGFILE")) {
        alert_msg(MSG_UNKNOWN_OPTION, s);
      } else if (s.size() < 10 || s[8] != '=' || s[9] == '-') {
        usage_error("-LOGFILE");  // no name, or an option where the name belongs
      } else {
        cfg.log_name = std::string(s.substr(9));
        cfg.log = true;
      }
      return Parse::go_on;
    case 'M':
      if (text::istarts_with(s, "-MAP=") && s.size() > 5 && s[5] != ',')
        map_option(s.substr(5));
      else
        alert_msg(MSG_UNKNOWN_OPTION, s);
      return Parse::go_on;
    case 'O':
      if (s.size() > 2 && s[2] == '-') {
        usage_error("-O");  // an option where the file name belongs: nothing is written under it
        cfg.out_empty = true;
      } else if (s.size() > 2) {
        cfg.out_name = std::string(s.substr(2));
      } else {
        cfg.out_empty = true;
      }
      return Parse::go_on;
    case 'S':
      if (text::istarts_with(s, "-SERIA"))
        read_serial(s, forced);
      else if (text::istarts_with(s, "-STRPACK"))
        alert_msg(MSG_ROMWEAVE_NO_STRPACK);
      else if (text::istarts_with(s, "-STRIN"))
        read_string(s, forced);
      else
        alert_msg(MSG_UNKNOWN_OPTION, s);
      return Parse::go_on;
    case 'W':
      read_w(s);
      return Parse::go_on;
    default:
      alert_msg(MSG_UNKNOWN_OPTION, s);
      return Parse::go_on;
  }
}

void help(std::string_view s, const char* invocation) {
  const std::size_t eq = s.find('=');
  if (eq != std::string_view::npos && eq + 1 < s.size()) {
    const std::string_view option = s.substr(eq + 1);
    if (const HelpEntry* e = help_find(option)) {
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
    for (const HelpEntry& e : kHelp) {
      const std::string_view d = e.description;
      const bool input = &e == &kHelp[0];
      t += "  " + std::string(input ? e.syntax : e.name) + (input ? e.name : e.syntax) + "\n      " +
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
  const char* invocation = argc > 0 && argv[0] != nullptr ? argv[0] : "romweave";
  if (argc <= 1) {
    banner(invocation);
    alert_msg(MSG_ROMWEAVE_NO_ARGUMENTS, invocation);
    return 0;
  }
  prescan_addressing(argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string_view s = argv[i];
    const bool forced = !s.empty() && s[0] == '+';
    if (forced) s.remove_prefix(1);
    if (s.empty() || s[0] != '-') {
      add_input(s, forced, config().unit);
    } else if (read_option(s, forced) == Parse::help_done) {
      help(s, invocation);
      return 0;
    }
  }
  alert_position(nullptr, nullptr, nullptr, nullptr);

  Config& cfg = config();
  read_all_inputs();
  if (cfg.log) log_title(cfg);
  if (!cfg.find.items().empty()) {
    std::string report;
    run_finds(cfg, cfg.log ? &report : nullptr);
    if (cfg.log) log_find_report(cfg, report);
  }
  run_serials(cfg);
  run_strings(cfg);
  reserve_checksums(cfg);
  run_fills(cfg);
  compute_checksums(cfg);
  if (!cfg.out_empty || !cfg.out_name.empty()) write_hex_output(cfg);
  write_map();
  if (cfg.log) write_log_report(cfg);
  return alert_failed();
}

void romweave_cleanup() {
  inputs_close_all();
  image_release();
}

void romweave_reset_for_tests() {
  inputs_reset_for_tests();
  image_reset_for_tests();
  config_reset_for_tests();
  log_reset_for_tests();
  map_reset_for_tests();
}

}  // namespace romweave
