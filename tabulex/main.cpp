// tabulex: the cross-reference lister.
#include <cstdlib>

#include "common/program.h"
#include "tabulex/tabulex.h"

// Ends through std::exit, so atexit handlers run and stdio streams are flushed.
[[noreturn]] void program_exit(int status) { std::exit(status); }

int main(int argc, char** argv) { program_exit(tabulex::run(argc, argv)); }
