/*
 * Runs linum and flushes standard output before exiting with its status.
 */
#include <cstdio>
#include <cstdlib>

#include "common/program.h"
#include "linum/linum.h"

[[noreturn]] void program_exit(int status) {
  std::fflush(stdout);
  std::exit(status);
}

int main(int argc, char** argv) { program_exit(linum::run(argc, argv)); }
