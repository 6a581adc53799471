#include <cstdio>
#include <cstdlib>

#include "common/osdep.h"
#include "common/program.h"
#include "symtrim/symtrim.h"

// The temporary files go with the program: none of them is ever the only copy of a file.
[[noreturn]] void program_exit(int status) {
  temp_files_remove_all();
  std::fflush(stdout);
  std::exit(status);
}

int main(int argc, char** argv) { program_exit(symtrim::run(argc, argv)); }
