// romform: converts the linker's absolute object file into ROM images, debug files and
// executable layouts.
#include <cstdio>
#include <cstdlib>

#include "common/osdep.h"
#include "common/program.h"
#include "romform/romform.h"

// Every way out closes the run's files and removes the swap file and the temporaries.
[[noreturn]] void program_exit(int status) {
  romform::cleanup();
  temp_files_remove_all();
  std::fflush(stdout);
  std::exit(status);
}

int main(int argc, char** argv) { program_exit(romform::run(argc, argv)); }
