// The converter's run: arguments, files, the loading pass and the output pass.
#pragma once

namespace romform {

// The whole run; returns the exit status (program_exit is left to the caller).
int run(int argc, char** argv);
// Puts the diagnostics file in place and closes the other files of the run; the host layer
// removes the temporaries.
void cleanup();

}  // namespace romform
