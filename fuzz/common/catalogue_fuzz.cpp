// The message catalogue and the command file reader on arbitrary bytes. The input up to its
// first NUL byte is loaded as the catalogue; a few of its numbers (and some it may lack) are
// then reported with typed arguments in the plain, configured and caret layouts. After the
// NUL, the rest is read as an "@file" of argument words; an empty rest names a missing file.
// A first line "#list" is a comment to the loader and is also applied as a suppression list.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/alert.h"
#include "common/alert_testing.h"
#include "common/getargs.h"
#include "common/program.h"
#include "common/startup.h"

namespace {

struct FuzzExit {
  int status;
};

std::string scratch(const char* what) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/common_catalogue_fuzz." + std::to_string(getpid()) + what;
}

// The two scratch files go when the fuzzer ends.
void remove_scratch() {
  std::remove(scratch(".cat").c_str());
  std::remove(scratch(".cmd").c_str());
}

bool write_file(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The numbers that start the catalogue's lines, then a few that every program raises.
std::vector<unsigned> numbers_of(std::string_view text) {
  std::vector<unsigned> v;
  std::size_t i = 0;
  while (i < text.size() && v.size() < 24) {
    unsigned n = 0;
    std::size_t d = 0;
    while (i + d < text.size() && d < 5 && text[i + d] >= '0' && text[i + d] <= '9') n = n * 10 + unsigned(text[i + d++] - '0');
    if (d) v.push_back(n);
    std::size_t nl = text.find('\n', i);
    if (nl == std::string_view::npos) break;
    i = nl + 1;
  }
  for (unsigned n : {0u, 3u, 141u, 337u, 378u, 917u, 9999u, 10000u}) v.push_back(n);
  return v;
}

// One report of `n` with an argument list chosen by n, so every text meets several shapes.
void report(unsigned n) {
  try {
    switch (n % 4) {
      case 0: alert_msg(n); break;
      case 1: alert_msg(n, "input", "name.c"); break;
      case 2: alert_msg(n, -7, 4000000000u, 'q', 2.5, std::int64_t(-1) << 40); break;
      default: alert_msg(n, static_cast<const char*>(nullptr), static_cast<unsigned char>(200), short(-3), 1e300, "x"); break;
    }
  } catch (const FuzzExit&) {
  }
}

std::vector<std::uint16_t> wide(const char* s) {
  std::vector<std::uint16_t> w;
  for (; *s; ++s) w.push_back(std::uint16_t(static_cast<unsigned char>(*s) | 0x100));
  w.push_back(0);
  return w;
}

void echo_line() {}

void read_command_file(std::string_view text, bool missing) {
  std::string path = missing ? scratch(".missing/cmd") : scratch(".cmd");
  if (!missing && !write_file(path, text)) return;
  std::string at = "@" + path;
  char prog[] = "fuzz";
  char* argv[] = {prog, at.data(), nullptr};
  int argc = 2;
  getargs_reset_for_tests();
  try {
    char** words = startup_args(argc, argv, "fuzz", true);
    if (words != argv) {
      for (int i = 0; i < argc; ++i)
        if (std::strlen(words[i]) > 255) std::abort();
      getargs_free(words);
    }
  } catch (const FuzzExit&) {
  }
}

}  // namespace

[[noreturn]] void program_exit(int status) { throw FuzzExit{status}; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::size_t nul = all.find('\0');
  std::string_view cat = all.substr(0, nul);
  static const bool registered = std::atexit(remove_scratch) == 0;
  (void)registered;
  alert_reset_for_tests();
  const std::string cat_path = scratch(".cat");
  if (!write_file(cat_path, cat)) return 0;
  try {
    if (!alert_catalogue(cat_path.c_str())) return 0;
    alert_set_limit(-1);
    if (cat.size() > 1 && cat[0] == '#') alert_disable(std::string(cat.substr(1, cat.find('\n') - 1)).c_str());
  } catch (const FuzzExit&) {
    return 0;  // a malformed-line report the catalogue itself made fatal
  }
  const std::vector<unsigned> numbers = numbers_of(cat);

  // Plain layout, no position; then with a file and a line.
  alert_position(nullptr, nullptr, nullptr, nullptr);
  for (unsigned n : numbers) report(n);
  static const char line_text[] = "int\tx = y;";
  const char* line_start = line_text;
  const char* read_pos = line_text + 6;
  unsigned line = 12;
  alert_position("a.c", &line, &line_start, &read_pos);
  for (unsigned n : numbers) report(n);

  // Configured layouts with every conversion.
  alert_set_formats("%f:%l:%c: %n %s %m %a %q %", "%s (%n) %%", "%s%m");
  alert_use_formats(1);
  for (unsigned n : numbers) report(n);
  alert_use_formats(0);

  // The preprocessor's caret display over 16-bit text.
  static const std::vector<std::uint16_t> file16 = wide("b.h");
  static const std::vector<std::uint16_t> text16 = wide("\tif (a\t== b)");
  const std::uint16_t* f16 = file16.data();
  const std::uint16_t* start16 = text16.data();
  const std::uint16_t* pos16 = text16.data() + 8;
  alert_position16(&f16, &line, &start16, &pos16);
  alert_caret(echo_line);
  for (unsigned n : numbers) report(n);
  alert_caret(nullptr);
  alert_position(nullptr, nullptr, nullptr, nullptr);

  // A fatal 337 or 917 would leave the reader's vector behind when program_exit throws here
  // (a real run ends instead), so such catalogues stop before the command file.
  bool reader_may_exit = alert_kind_of(MSG_ARG_LINE_TOO_LONG) == ALERT_FATAL || alert_kind_of(MSG_ARG_TOO_LONG) == ALERT_FATAL;
  if (nul != std::string_view::npos && !reader_may_exit) read_command_file(all.substr(nul + 1), nul + 1 == size);
  return 0;
}
