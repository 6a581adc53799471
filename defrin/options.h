// Command-line options and the predefined names.
#pragma once

namespace defrin {

// __STDC__, __LINE__, __FILE__, __DATE__, __TIME__; they exist before any option.
void install_predefined();
void handle_option(const char* arg);
// After the last option: the significant length and the warning level take effect.
void finish_options();
void options_reset();

}  // namespace defrin
