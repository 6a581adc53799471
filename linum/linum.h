// linum: copies a text file with every line numbered and tabs expanded.
#pragma once
#include <cstdio>

class OutFile;

namespace linum {

// Runs the whole program on argv and returns the exit status.
int run(int argc, char** argv);

// Lists `in` with the given tab width to `named` when given, else to `out`.
void list(std::FILE* in, std::FILE* out, OutFile* named, int tab_width);

}  // namespace linum
