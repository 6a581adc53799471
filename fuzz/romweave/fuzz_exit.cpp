// A fatal message (or the error limit) ends one fuzz input, not the fuzzer.
#include "common/program.h"

struct FuzzExit {
  int status;
};
[[noreturn]] void program_exit(int status) { throw FuzzExit{status}; }
