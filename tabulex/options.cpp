// tabulex's command line: the options, in order, up to the first input file; then the
// inputs are read one after the other and the listing is written.
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "common/alert.h"
#include "common/msgno.h"
#include "common/options.h"
#include "common/outfile.h"
#include "common/startup.h"
#include "tabulex/table.h"

namespace tabulex {
namespace {

constexpr const char* kUsage = "Usage: tabulex [-Ooutfile] [-Sstoplist] input_file ...\n";

std::int16_t option_number(std::string_view value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(to_int32(read_decimal(value))));
}

void unrecognized(const char* arg) {
  std::fprintf(stderr, "Unrecognized switch %s\n", arg);
  std::fflush(stderr);
}

std::string g_output;                // -O: the listing's file (standard output when empty)
std::vector<std::string> g_stop_lists;  // -S: read at once, and inputs as the data files are
bool g_dash_file = false;            // a file after -O or -S begins with '-': the usage, no run

// A name that begins with '-' after -O or -S is a mistyped option, not a file to read or write.
bool dash_file(std::string_view value) {
  if (value.empty() || value[0] != '-') return false;
  g_dash_file = true;
  return true;
}

void stop_list(std::string_view value, std::string_view) {
  if (dash_file(value)) return;
  const std::string name(value);
  g_stop_lists.push_back(name);
  std::FILE* stop = open_input(name.c_str(), false);
  const bool read = stop && read_stop_list(stop);
  if (stop) std::fclose(stop);
  if (!read) {
    std::fprintf(stderr, "Can't open stoplist file %s\n", name.c_str());
    std::fflush(stderr);
  }
}

// The value follows the letter directly, in either letter case.
constexpr Option kOptions[] = {
    {"-O", "-Ofile", "write the listing to file instead of standard output",
     [](std::string_view v, std::string_view) {
       if (!dash_file(v)) g_output = v;
     },
     Letters::any},
    {"-S", "-Sfile", "stop list: leave out the white-space separated words of file", stop_list, Letters::any},
    {"-H", "-Htext", "heading of every page (default: the first input's name)",
     [](std::string_view v, std::string_view) { g().heading = v; }, Letters::any},
    {"-L", "-Ln", "page length in lines (default 66)",
     [](std::string_view v, std::string_view) { g().page_length = option_number(v); }, Letters::any},
    {"-P", "-Pn", "page width in columns (default 80)",
     [](std::string_view v, std::string_view) { g().page_width = option_number(v); }, Letters::any},
    {"-F", "-Fprefix", "ignore the references of source files whose names begin\nwith prefix",
     [](std::string_view v, std::string_view) { add_ignored_prefix(v); }, Letters::any},
    {"-X", "-Xprefix", "leave out the symbols whose names begin with prefix (a digit\nmatches any digit)",
     [](std::string_view v, std::string_view) { add_exclusion(v); }, Letters::any},
};

constexpr CommonOptionRow kCommon{};  // every common option, --ver included
constexpr ProgramInfo kInfo{
    .name = "tabulex",
    .usage = "Usage: tabulex [options] input_file ...\n"
             "Reads the cross-reference data files written by the compiler or the assembler and\n"
             "lists every symbol in alphabetical order, with the file and line of each\n"
             "definition (marked #) and reference, in pages with a heading.\n",
    .common = &kCommon,
    .table = kOptions};

int run_listing(int argc, char** argv) {
  startup(argc, argv, kInfo);
  State& s = g();
  g_output.clear();
  g_stop_lists.clear();
  g_dash_file = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string_view arg = argv[i];
    switch (common_option(arg, kCommon)) {
      case CommonResult::handled:
        continue;
      case CommonResult::unknown:
        unrecognized(argv[i]);
        continue;
      case CommonResult::not_long:
        break;
    }
    if (!option_apply(kOptions, arg)) unrecognized(argv[i]);
  }
  const std::string& output = g_output;
  // Options come first; a word like an option among the inputs is a misplaced option, not
  // a file to read.
  bool misplaced = false;
  for (int j = i; j < argc; ++j) misplaced |= argv[j][0] == '-';
  if (i == argc || misplaced || g_dash_file) {
    std::fputs(kUsage, stderr);
    std::fflush(stderr);
    return 1;
  }
  // A listing written over one of its inputs would destroy what it lists.
  if (!output.empty()) {
    for (int j = i; j < argc; ++j)
      if (same_file(output, argv[j])) alert_fatal(MSG_OUTPUT_IS_INPUT, "output", output);
    for (const std::string& stop : g_stop_lists)
      if (same_file(output, stop)) alert_fatal(MSG_OUTPUT_IS_INPUT, "output", output);
  }
  if (s.heading.empty()) s.heading = argv[i];
  for (; i < argc; ++i) {
    std::FILE* in = open_input(argv[i], false);
    if (!in) alert_fatal(MSG_CANT_OPEN, "input", argv[i]);
    read_data(in, argv[i]);
    std::fclose(in);
  }
  write_output(output);
  return alert_failed();
}

}  // namespace

int run(int argc, char** argv) {
#ifdef SIGXFSZ
  // Past a file size limit a write fails (message 413, the temporary removed) instead of
  // ending the process and leaving the temporary behind.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  try {
    return run_listing(argc, argv);
  } catch (const std::bad_alloc&) {  // a container of the standard library could not grow
    out_of_memory(0);
  }
}

}  // namespace tabulex
