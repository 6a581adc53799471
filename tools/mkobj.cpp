// mkobj: writes an object file from a text description (format: tools/MKOBJ.md).
//   mkobj DESCRIPTION OUTPUT     DESCRIPTION may be "-" for standard input
//   mkobj -e TEXT OUTPUT         the description given on the command line
// OUTPUT may be "-" for standard output. Exit status 0, 1 for a bad description or an
// I/O failure, 2 for a bad command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/mkobj.h"

namespace {

bool slurp(std::FILE* f, std::string& s) {
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return !std::ferror(f);
}

}  // namespace

int main(int argc, char** argv) {
  std::string desc, src_name;
  int a = 1;
  if (argc == 4 && std::strcmp(argv[1], "-e") == 0) {
    desc = argv[2];
    src_name = "-e";
    a = 3;
  } else if (argc == 3) {
    src_name = argv[1];
    std::FILE* f = src_name == "-" ? stdin : std::fopen(argv[1], "rb");
    if (!f || !slurp(f, desc)) {
      std::fprintf(stderr, "mkobj: cannot read %s\n", argv[1]);
      return 1;
    }
    if (f != stdin) std::fclose(f);
    a = 2;
  } else {
    std::fprintf(stderr, "usage: mkobj DESCRIPTION OUTPUT | mkobj -e TEXT OUTPUT\n");
    return 2;
  }
  std::vector<std::uint8_t> bytes;
  mkobj::Error err;
  if (!mkobj::build(desc, bytes, err)) {
    std::fprintf(stderr, "mkobj: %s:%u: %s\n", src_name.c_str(), err.line, err.text.c_str());
    return 1;
  }
  const std::string out = argv[a];
  const bool to_stdout = out == "-";
  std::FILE* o = to_stdout ? stdout : std::fopen(out.c_str(), "wb");
  bool ok = o && std::fwrite(bytes.data(), 1, bytes.size(), o) == bytes.size();
  if (o) ok = (to_stdout ? std::fflush(o) : std::fclose(o)) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "mkobj: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
