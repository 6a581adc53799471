#include <cstdio>
#include <cstdlib>

#include "common/osdep.h"
#include "common/program.h"
#include "dump/dump.h"

// What was listed to standard output before a fatal message is kept; a -O file is replaced
// only by a complete listing, so its temporary goes.
[[noreturn]] void program_exit(int status) {
  dump::flush_output();
  temp_files_remove_all();
  std::fflush(stdout);
  std::exit(status);
}

int main(int argc, char** argv) { program_exit(dump::run(argc, argv)); }
