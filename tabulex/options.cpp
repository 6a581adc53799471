// tabulex's command line: the options, in order, up to the first input file; then the
// inputs are read one after the other and the listing is written.
#include <cstdio>
#include <new>
#include <string>

#include "common/alert.h"
#include "common/msgno.h"
#include "common/program.h"
#include "common/startup.h"
#include "tabulex/table.h"

namespace tabulex {
namespace {

std::int16_t option_number(std::string_view value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(to_int32(read_decimal(value))));
}

void unrecognized(const char* arg) {
  std::fprintf(stderr, "Unrecognized switch %s\n", arg);
  std::fflush(stderr);
}

int run_listing(int argc, char** argv) {
  alert_set_component("tabulex");
  State& s = g();
  std::string output;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string_view arg = argv[i];
    switch (common_option(arg, CommonOptionRow{})) {
      case CommonResult::handled:
        continue;
      case CommonResult::unknown:
        unrecognized(argv[i]);
        continue;
      case CommonResult::not_long:
        break;
    }
    const std::string_view value = arg.substr(std::min<std::size_t>(2, arg.size()));
    switch (arg.size() < 2 ? '\0' : arg[1]) {
      case 'o': case 'O':
        output = value;
        break;
      case 's': case 'S': {
        std::FILE* stop = std::fopen(argv[i] + 2, "r");
        const bool read = stop && read_stop_list(stop);  // a directory opens here but cannot be read
        if (stop) std::fclose(stop);
        if (!read) {
          std::fprintf(stderr, "Can't open stoplist file %s\n", argv[i] + 2);
          std::fflush(stderr);
        }
        break;
      }
      case 'h': case 'H':
        s.heading = value;
        break;
      case 'l': case 'L':
        s.page_length = option_number(value);
        break;
      case 'p': case 'P':
        s.page_width = option_number(value);
        break;
      case 'f': case 'F':
        add_ignored_prefix(value);
        break;
      case 'x': case 'X':
        add_exclusion(value);
        break;
      default:
        unrecognized(argv[i]);
        break;
    }
  }
  if (i == argc) {
    std::fputs("Usage: tabulex [-Ooutfile] [-Sstoplist] input_file ...\n", stderr);
    std::fflush(stderr);
    return 1;
  }
  if (s.heading.empty()) s.heading = argv[i];
  for (; i < argc; ++i) {
    std::FILE* in = std::fopen(argv[i], "r");
    if (!in) {
      alert_msg(MSG_CANT_OPEN, "input", argv[i]);
      program_exit(1);
    }
    read_data(in, argv[i]);
    std::fclose(in);
  }
  write_output(output);
  return alert_failed();
}

}  // namespace

int run(int argc, char** argv) {
  try {
    return run_listing(argc, argv);
  } catch (const std::bad_alloc&) {  // a container of the standard library could not grow
    out_of_memory(0);
  }
}

}  // namespace tabulex
