// Every program supplies program_exit: its own clean-up, then the end of the process.
// The diagnostics module calls it for fatal messages and an exceeded error limit.
#pragma once

[[noreturn]] void program_exit(int status);
