// Program start-up shared by every tool: the version banner and the common long options.
#pragma once
#include <optional>
#include <string_view>

// The argument vector a program parses: its own command line, or the words getargs reads
// from standard input when it was started without arguments, or (where the program takes a
// command file) with one argument "@file", read from that file. argc is updated.
char** startup_args(int& argc, char** argv, const char* prompt, bool command_file);

// Writes the version banner of the running program to standard output.
void print_banner();

// How one program treats each common long option.
enum class LongOpt : unsigned char { no, yes, ignored, deferred };
struct CommonOptionRow {
  LongOpt edf = LongOpt::yes;
  LongOpt emax = LongOpt::yes;
  LongOpt msgdisable = LongOpt::yes;
  LongOpt disl = LongOpt::yes;
  bool ver = true;
};
enum class CommonResult { not_long, handled, unknown };

// Handles one argument against the program's row. An argument not starting with "--"
// gives not_long; a "--" text the row does not accept gives unknown (the program reports
// it its own way). "--ver" prints the banner and ends through program_exit(0).
// A deferred --emax= stores its value in *deferred_emax.
CommonResult common_option(std::string_view arg, const CommonOptionRow& row,
                           std::optional<int>* deferred_emax = nullptr);
