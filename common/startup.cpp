// Start-up shared by every tool: --help and --version, the version banner, the argument
// words from standard input or a command file, and the common long options.
#include "common/startup.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/alert.h"
#include "common/getargs.h"
#include "common/program.h"
#include "common/text.h"

namespace {

constexpr const char* kProduct = "VOLC";
constexpr const char* kRelease = "9.60";
constexpr const char* kPatch = "PL1";

struct State {
  const ProgramInfo* info = nullptr;
};
State g;

// The help lines of the common long options a row accepts ("ignored" ones are accepted
// but do nothing, so they are not offered).
constexpr Option kCommonHelp[] = {
    {"--edf=", "--edf=file", "read the message catalogue from file"},
    {"--emax=", "--emax=n", "stop after n errors"},
    {"--msgdisable=", "--msgdisable=list", "suppress the messages numbered in list (n,n,...)"},
    {"--disl=", "--disl=list", "the same as --msgdisable="},
    {"--ver", "--ver", "print the version banner and exit"},
    {"--help", "--help", "print this help and exit"},
    {"--version", "--version", "print the version and exit"},
};

void write_out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// --help and --version end the run here when the program has registered its texts.
void answer_help(std::string_view arg) {
  if (!g.info || arg.size() < 6 || arg[0] != '-' || arg[1] != '-') return;
  if (text::iequal(arg, "--help")) {
    write_out(startup_help_text(*g.info));
    program_exit(0);
  }
  if (text::iequal(arg, "--version")) {
    write_out(startup_version_text());
    program_exit(0);
  }
}

}  // namespace

std::string startup_help_text(const ProgramInfo& info) {
  std::string s(info.usage);
  s += "\nOptions:\n";
  s += info.options;
  s += option_help(info.table);
  const CommonOptionRow all{};
  const CommonOptionRow& row = info.common ? *info.common : all;
  const LongOpt kinds[] = {row.edf, row.emax, row.msgdisable, row.disl};
  std::string common;
  const auto listed = [](LongOpt k) { return k == LongOpt::yes || k == LongOpt::deferred; };
  for (std::size_t i = 0; i < 4; ++i) {
    if (!listed(kinds[i])) continue;
    Option o = kCommonHelp[i];
    // --disl= cannot be explained by a --msgdisable= that the program does not take (symtrim).
    if (i == 3 && !listed(row.msgdisable)) o.help = kCommonHelp[2].help;
    common += option_help({&o, 1});
  }
  if (row.ver) common += option_help({&kCommonHelp[4], 1});
  common += option_help({&kCommonHelp[5], 2});
  s += common;
  return s;
}

std::string startup_version_text() {
  const char* name = g.info ? g.info->name : alert_component();
  return std::string(name) + " " + kProduct + " " + kRelease + " " + kPatch + "\n";
}

void startup(int argc, char** argv, const ProgramInfo& info) {
  g.info = &info;
  if (!*alert_component()) alert_set_component(info.name);
  for (int i = 1; i < argc && argv[i]; ++i) answer_help(argv[i]);
}

void startup_reset_for_tests() { g = State{}; }

void print_banner() {
  std::printf("\nProduct:\t%s\nComponent:\t%s\nVersion:\t%s%s\nBuild date:\tSep 25 2007\n", kProduct,
              alert_component(), kRelease, kPatch);
  std::printf("Copyright (C) 2007 ZELTRIX Software. All rights reserved.\n");
  std::fflush(stdout);
}

char** startup_args(int& argc, char** argv, const char* prompt, bool command_file) {
  if (argc > 1 && !(command_file && argc == 2 && argv[1][0] == '@')) return argv;
  if (argc == 2) {
    const char* name = argv[1] + 1;
    // Tried first on its own, so that a failure leaves standard input as it was. Without
    // the file there is nothing to read, whatever a catalogue makes of 141.
    std::FILE* probe = std::fopen(name, "r");
    if (!probe) alert_fatal(MSG_CANT_OPEN, "command", name);
    std::fclose(probe);
    if (!std::freopen(name, "r", stdin)) alert_fatal(MSG_CANT_OPEN, "command", name);
  }
  char** words = getargs(prompt);
  argc = getargs_argc;
  for (int i = 1; i < argc; ++i) answer_help(words[i]);
  return words;
}

CommonResult common_option(std::string_view arg, const CommonOptionRow& row, std::optional<int>* deferred_emax) {
  if (arg.size() < 2 || arg[0] != '-' || arg[1] != '-') return CommonResult::not_long;
  answer_help(arg);
  std::string_view rest = arg.substr(2);
  if (text::istarts_with(rest, "edf=") && row.edf != LongOpt::no) {
    if (row.edf == LongOpt::ignored) return CommonResult::handled;
    std::string name(rest.substr(4));
    if (!alert_catalogue(name.c_str())) alert_printf("Could not open error description file %s\n", name);
    return CommonResult::handled;
  }
  if (text::istarts_with(rest, "emax=") && row.emax != LongOpt::no) {
    int n = std::atoi(std::string(rest.substr(5)).c_str());
    if (row.emax == LongOpt::yes) alert_set_limit(n);
    else if (row.emax == LongOpt::deferred && deferred_emax) *deferred_emax = n;
    return CommonResult::handled;
  }
  if (text::istarts_with(rest, "msgdisable=") && row.msgdisable != LongOpt::no) {
    if (row.msgdisable == LongOpt::yes) alert_disable(std::string(rest.substr(11)).c_str());
    return CommonResult::handled;
  }
  if (text::istarts_with(rest, "disl=") && row.disl != LongOpt::no) {
    if (row.disl == LongOpt::yes) alert_disable(std::string(rest.substr(5)).c_str());
    return CommonResult::handled;
  }
  if (row.ver && text::iequal(rest, "ver")) {
    print_banner();
    program_exit(0);
  }
  return CommonResult::unknown;
}
