// Directives: recognition, the conditional stack, #include with its search order, and
// the directives the compiler proper must see.
#pragma once
#include <cstdint>

namespace defrin {

// Handles the directive after a "#" that opened a line; returns the new count of pending
// newlines of the main loop.
int directive(int pending);
// Whether text lines reach the output.
bool compiling();
int open_conditionals();
std::int32_t outermost_conditional_line();
// Between #asm and #endasm.
bool in_asm();
// Appends a directory to the include search; false when the table is full.
bool add_include_dir(const char* dir);
void set_includes_refused(bool refused);
void directives_reset();

}  // namespace defrin
