/*
 * Turns a program exit into a thrown status that callers can catch.
 */
#include "common/program.h"
#include "test_exit.h"

[[noreturn]] void program_exit(int status) { throw test::Exit{status}; }
