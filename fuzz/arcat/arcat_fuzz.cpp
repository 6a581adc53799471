// Fuzz target of the librarian: arbitrary bytes as a library (listed by keys m and s,
// extracted by x), as a module file to index (object or p-code), and as an old library
// that a module replaces into. The first byte picks the case; for replacement the next
// two bytes split the rest into library and module.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "arcat/arcat.h"

namespace {

struct Exit {
  int status;
};

namespace fs = std::filesystem;

void put(const char* name, const std::uint8_t* p, std::size_t n) {
  std::FILE* f = std::fopen(name, "wb");
  if (!f) return;
  if (n) std::fwrite(p, 1, n, f);
  std::fclose(f);
}

void run(std::vector<std::string> args) {
  arcat::arcat_reset_for_tests();
  args.insert(args.begin(), "arcat");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    arcat::arcat_execute(int(args.size()), argv.data());
  } catch (const Exit&) {
  }
  // Open files are closed here; what a run leaves in the directory goes with the next input.
  arcat::io_close_all();
}

}  // namespace

[[noreturn]] void program_exit(int status) { throw Exit{status}; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const fs::path dir = fs::temp_directory_path() / ("arcat_fuzz_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  fs::current_path(dir);
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned mode = data[0] % 6;
  ++data;
  --size;
  for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
  switch (mode) {
    case 0:
      put("in.lib", data, size);
      run({"s", "in.lib"});
      break;
    case 1:
      put("in.lib", data, size);
      run({"mdu", "f", "in.lib", "a.obj", "b.obj"});
      break;
    case 2:
      put("in.lib", data, size);
      run({"x", "in.lib"});
      break;
    case 3:
      put("m.obj", data, size);
      run({"-w", "r", "out.lib", "m.obj"});
      break;
    case 4:
      put("m.p1", data, size);
      run({"-w", "r", "out.lpp", "m.p1"});
      break;
    case 5: {
      if (size < 2) return 0;
      std::size_t split = std::size_t(data[0] | data[1] << 8);
      data += 2;
      size -= 2;
      if (split > size) split = size;
      put("in.lib", data, split);
      put("m.obj", data + split, size - split);
      run({"-w", "r", "in.lib", "m.obj", "M.OBJ"});
      if (fs::exists("in.lib")) run({"d", "in.lib", "m.obj"});
      break;
    }
  }
  return 0;
}
