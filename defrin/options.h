// Command-line options and the predefined names.
#pragma once

#include "common/startup.h"

namespace defrin {

// The usage and option texts of --help, and the common long options defrin takes.
const ProgramInfo& program_info();

// __STDC__, __LINE__, __FILE__, __DATE__, __TIME__; they exist before any option.
void install_predefined();
// One option word; `next` is the word after it (null at the end). Returns the number of
// words after `arg` that the option took as its value (0 or 1).
int handle_option(const char* arg, const char* next);
// An option value was missing or was itself an option: the run ends with the usage message
// once the options are read.
bool options_usage_error();
// The -E file: the driver opens it once the file arguments are known, so that it is never
// the input.
const char* diagnostics_file();
// After the last option: the significant length and the warning level take effect.
void finish_options();
void options_reset();

}  // namespace defrin
