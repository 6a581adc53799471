// symtrim: rewrites object files in place so that chosen global symbols become local.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "objfile/reader.h"

namespace symtrim {

int run(int argc, char** argv);

// The name list: 99 names at most, compared exactly.
inline constexpr std::size_t kMaxNames = 99;
struct Names {
  std::array<std::string_view, kMaxNames> v{};
  std::size_t n = 0;
  bool overflow = false;  // a name did not fit
  void add(std::string_view s) {
    if (n == kMaxNames)
      overflow = true;
    else
      v[n++] = s;
  }
  // The exact name first, then the name without its leading '_'.
  bool matches(std::string_view name) const;
};

struct Args {
  Names names;
  std::vector<const char*> files;
};
// Options up to the first argument without '-'; that one and all after it are files.
void parse_args(int argc, char** argv, Args& out);

// Clears GLOBAL in the entries of one SYM body that match and are global defined symbols
// (STACK and REDIRECT too). Entries cut short by the body's end are left alone.
void localise(std::span<std::uint8_t> body, const objfile::ByteOrder& order, const Names& names);

using Failure = objfile::Failure;
// Copies the records of one module from in to out, up to its END record or the end of the
// input, localising symbols on the way. False with the failure to report.
bool rewrite(objfile::Input& in, std::FILE* out, const Names& names, Failure& fail);

// Test hook: the state carried from file to file.
void reset_for_tests();

}  // namespace symtrim
