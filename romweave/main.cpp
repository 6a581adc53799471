// romweave: merges Intel HEX files, adds generated content and writes one HEX file.
#include <cstdlib>

#include "common/osdep.h"
#include "common/program.h"
#include "romweave/driver.h"

[[noreturn]] void program_exit(int status) {
  romweave::romweave_cleanup();
  temp_files_remove_all();
  std::exit(status);
}

int main(int argc, char** argv) { program_exit(romweave::romweave_main(argc, argv)); }
