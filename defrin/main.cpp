// defrin: the C preprocessor of the toolchain.
#include <cstdlib>

#include "common/osdep.h"
#include "common/program.h"
#include "defrin/driver.h"

[[noreturn]] void program_exit(int status) {
  // Set before defrin_finish runs, so a nested program_exit from inside it goes straight to
  // removing temporary files and exiting.
  static bool leaving = false;
  if (!leaving) {
    leaving = true;
    defrin::defrin_finish(status);
  }
  temp_files_remove_all();
  std::exit(status);
}

int main(int argc, char** argv) { defrin::defrin_run(argc, argv); }
