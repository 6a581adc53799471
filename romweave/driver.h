// The command line in two passes (-ADDRESSING first, then everything in order) and the
// fixed sequence of the run's steps.
#pragma once

namespace romweave {

// Runs the whole program; returns the exit status.
int romweave_main(int argc, char** argv);
// Releases the image and closes the inputs (the clean-up of program_exit).
void romweave_cleanup();
void romweave_reset_for_tests();

}  // namespace romweave
