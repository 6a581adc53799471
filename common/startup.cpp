// The version banner and the common long options that every program accepts in its own way.
#include "common/startup.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/alert.h"
#include "common/getargs.h"
#include "common/program.h"

void print_banner() {
  std::printf("\nProduct:\t%s\nComponent:\t%s\nVersion:\t9.60%s\nBuild date:\tSep 25 2007\n", "VOLC",
              alert_component(), "PL1");
  std::printf("Copyright (C) 2007 ZELTRIX Software. All rights reserved.\n");
  std::fflush(stdout);
}

char** startup_args(int& argc, char** argv, const char* prompt, bool command_file) {
  if (argc > 1 && !(command_file && argc == 2 && argv[1][0] == '@')) return argv;
  if (argc == 2) {
    const char* name = argv[1] + 1;
    // Tried first on its own, so that a failure leaves standard input as it was. 141 ends
    // the run; a catalogue that makes it non-fatal still leaves nothing to read.
    std::FILE* probe = std::fopen(name, "r");
    if (!probe) {
      alert_msg(MSG_CANT_OPEN, "command", name);
      program_exit(1);
    }
    std::fclose(probe);
    if (!std::freopen(name, "r", stdin)) {
      alert_msg(MSG_CANT_OPEN, "command", name);
      program_exit(1);
    }
  }
  char** words = getargs(prompt);
  argc = getargs_argc;
  return words;
}

namespace {

bool has_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

CommonResult common_option(std::string_view arg, const CommonOptionRow& row, std::optional<int>* deferred_emax) {
  if (arg.size() < 2 || arg[0] != '-' || arg[1] != '-') return CommonResult::not_long;
  std::string_view rest = arg.substr(2);
  if (has_prefix(rest, "edf=") && row.edf != LongOpt::no) {
    if (row.edf == LongOpt::ignored) return CommonResult::handled;
    std::string name(rest.substr(4));
    if (!alert_catalogue(name.c_str())) alert_printf("Could not open error description file %s\n", name);
    return CommonResult::handled;
  }
  if (has_prefix(rest, "emax=") && row.emax != LongOpt::no) {
    int n = std::atoi(std::string(rest.substr(5)).c_str());
    if (row.emax == LongOpt::yes) alert_set_limit(n);
    else if (row.emax == LongOpt::deferred && deferred_emax) *deferred_emax = n;
    return CommonResult::handled;
  }
  if (has_prefix(rest, "msgdisable=") && row.msgdisable != LongOpt::no) {
    if (row.msgdisable == LongOpt::yes) alert_disable(std::string(rest.substr(11)).c_str());
    return CommonResult::handled;
  }
  if (has_prefix(rest, "disl=") && row.disl != LongOpt::no) {
    if (row.disl == LongOpt::yes) alert_disable(std::string(rest.substr(5)).c_str());
    return CommonResult::handled;
  }
  if (row.ver && rest.size() == 3 && has_prefix(rest, "ver")) {
    print_banner();
    program_exit(0);
  }
  return CommonResult::unknown;
}
