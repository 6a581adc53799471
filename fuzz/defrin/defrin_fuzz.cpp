// Fuzzes the whole preprocessor: the reader, macro definition and expansion, directives
// and #if. Leading lines of the input that start with "-" are options (-D definitions,
// -C, -N, -S ...); the rest is the source. Includes are refused, so no host file opens.
// Run with -close_fd_mask=3 to keep the diagnostics quiet; corpus/ holds starting inputs,
// among them inputs that once hung (each must now end within milliseconds).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/alert.h"
#include "common/program.h"
#include "defrin/driver.h"
#include "defrin/macros.h"

namespace {
struct Exit {
  int status;
};
}  // namespace

[[noreturn]] void program_exit(int status) { throw Exit{status}; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::getenv("QRV_ERR_FILE")) setenv("QRV_ERR_FILE", VOLC_FUZZ_CATALOGUE, 1);
  std::freopen("/dev/null", "w", stdout);
  // Macros can multiply text without end (a name that calls itself through its own
  // argument): past 1M units of replacement text a run is cut, so each input ends soon.
  defrin::limit_expansion_for_tests(std::uint64_t(1) << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // A generous error limit, set again for every run (the counts of the diagnostics module
  // only grow across runs, so inputs that raise errors by the thousand end early), and
  // always one argument, so no arguments are read from standard input.
  std::vector<std::string> words{"defrin", "--emax=" + std::to_string(alert_error_count() + 200)};
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] == '-' && words.size() < 9) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string w = text.substr(pos, nl - pos);
    // Options that open files or change the diagnostics channel are left out.
    if (w.size() > 1 && w[1] != 'L' && w[1] != 'l' && w[1] != 'E' && w[1] != 'e' && w[1] != 'M' && w[1] != '-')
      words.push_back(w);
    pos = nl + 1;
  }
  std::string source = pos < text.size() ? text.substr(pos) : std::string();
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::FILE* in = fmemopen(source.data(), source.size() ? source.size() : 1, "r");
  if (!in) return 0;
  if (source.empty()) std::fgetc(in);
  defrin::RunHooks hooks;
  hooks.input = in;
  hooks.no_includes = true;
  try {
    defrin::defrin_run(static_cast<int>(words.size()), argv.data(), hooks);
  } catch (const Exit&) {
  }
  defrin::defrin_finish(0);
  defrin::defrin_reset();
  std::fclose(in);
  return 0;
}
