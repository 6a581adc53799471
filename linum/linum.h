// linum: copies a text file with every line numbered and tabs expanded.
#pragma once
#include <cstdio>

namespace linum {

// Runs the whole program on argv and returns the exit status.
int run(int argc, char** argv);

// Lists `in` to `out` with the given tab width.
void list(std::FILE* in, std::FILE* out, int tab_width);

}  // namespace linum
