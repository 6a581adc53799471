// The librarian's entry point and its only way out.
#include <cstdio>
#include <cstdlib>

#include "arcat/arcat.h"
#include "common/program.h"

[[noreturn]] void program_exit(int status) {
  arcat::arcat_cleanup();
  std::exit(status);
}

int main(int argc, char** argv) { program_exit(arcat::arcat_run(argc, argv)); }
