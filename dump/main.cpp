#include <cstdio>
#include <cstdlib>

#include "common/program.h"
#include "dump/dump.h"

[[noreturn]] void program_exit(int status) {
  dump::flush_output();
  std::fflush(stdout);
  std::exit(status);
}

int main(int argc, char** argv) { program_exit(dump::run(argc, argv)); }
