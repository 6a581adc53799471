// symtrim's rewrite on arbitrary bytes. Whatever the input, the copy is a prefix of it in
// which only the GLOBAL bit of some bytes may have been cleared.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "common/program.h"
#include "symtrim/symtrim.h"

[[noreturn]] void program_exit(int) { __builtin_trap(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  symtrim::reset_for_tests();
  symtrim::Names names;
  names.add("x");
  names.add("main");
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  objfile::Input in(std::span<const std::uint8_t>(data, size));
  symtrim::Failure f;
  symtrim::rewrite(in, out, names, f);
  std::fclose(out);
  if (len > size) __builtin_trap();
  for (std::size_t i = 0; i < len; ++i) {
    const std::uint8_t b = static_cast<std::uint8_t>(buf[i]);
    if (b != data[i] && b != (data[i] & ~0x10)) __builtin_trap();
  }
  std::free(buf);
  return 0;
}
