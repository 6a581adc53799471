// Program start-up shared by every tool: --help, --version, the version banner, the
// argument words from standard input or a command file, and the common long options.
//
// How a tool adopts it: in its run(), before it reads any input or opens any file,
//
//   static constexpr CommonOptionRow kCommon{...};          // the tool's row, as before
//   static constexpr ProgramInfo kInfo{
//       .name = "linum",                                    // the --version line
//       .usage = "Usage: linum [options] [input [output]]\n" // synopsis and description
//                "Copies a text file with ...\n",
//       .options = "  -Tn               tab width ...\n",    // own options as printed, or
//       .common = &kCommon,                                 // leave .options empty and give
//       .table = kOptions};                                 // .table (common/options.h)
//   startup(argc, argv, kInfo);
//   char** args = startup_args(argc, argv, "linum", false);   // where the tool reads words
//
// Every member has a default, so designated initializers may leave any of them out.
// startup() sets the component word (alert_set_component) to the name, unless the tool set
// one before (defrin's "preprocessor"). When any command-line argument is --help or
// --version (letter case ignored, like the other common long options), it prints the help
// or the version line to standard output and ends through program_exit(0), before standard
// input is looked at. Words read later by startup_args and arguments given to
// common_option are checked the same way. --ver keeps the banner. program_exit(0) is then
// called before the tool has set anything up, so its clean-up must expect nothing to do.
//
// --help prints: the usage text, an empty line and "Options:", the tool's option text or
// the help lines of its option table (common/options.h), then the common long options that
// its row accepts, --help and --version. --version prints "<name> VOLC 9.60 PL1".
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/options.h"

// How one program treats each common long option.
enum class LongOpt : unsigned char { no, yes, ignored, deferred };
struct CommonOptionRow {
  LongOpt edf = LongOpt::yes;
  LongOpt emax = LongOpt::yes;
  LongOpt msgdisable = LongOpt::yes;
  LongOpt disl = LongOpt::yes;
  bool ver = true;
};

struct ProgramInfo {
  const char* name = "";                // "romform": the --version line
  std::string_view usage = {};          // synopsis and description, each line ending in '\n'
  std::string_view options = {};        // the tool's own options, as printed (may be empty)
  const CommonOptionRow* common = nullptr;  // which common long options --help lists
  std::span<const Option> table = {};   // an option table whose help lines follow `options`
};

// Registers the program and answers --help and --version among argv[1..argc-1].
void startup(int argc, char** argv, const ProgramInfo& info);

// The texts --help and --version print (for tests and for tools that print them elsewhere).
std::string startup_help_text(const ProgramInfo& info);
std::string startup_version_text();

// The argument vector a program parses: its own command line, or the words getargs reads
// from standard input when it was started without arguments, or (where the program takes a
// command file) with one argument "@file", read from that file. argc is updated.
char** startup_args(int& argc, char** argv, const char* prompt, bool command_file);

// Writes the version banner of the running program to standard output.
void print_banner();

enum class CommonResult { not_long, handled, unknown };

// Handles one argument against the program's row. An argument not starting with "--"
// gives not_long; a "--" text the row does not accept gives unknown (the program reports
// it its own way). "--ver" prints the banner and ends through program_exit(0); "--help"
// and "--version" end the same way once startup() has registered the program.
// A deferred --emax= stores its value in *deferred_emax.
CommonResult common_option(std::string_view arg, const CommonOptionRow& row,
                           std::optional<int>* deferred_emax = nullptr);

void startup_reset_for_tests();
