// Start-up of the librarian: signals, the arguments (from standard input when there are
// none), the options before the key, the key with its subkeys and symbol, the library and
// the module names; then the key's action.
#include <cstdio>
#include <new>

#include "arcat/arcat.h"
#include "common/startup.h"
#include "common/text.h"

namespace arcat {
namespace {

Options g_options;
char** volatile g_args = nullptr;  // the argument words, kept for the run (they may be read ones)

constexpr const char* kUsage = "Usage: arcat [-w][-pwidth] key [subkeys symbol] file.lib [modules ...]";
constexpr CommonOptionRow kRow{LongOpt::ignored, LongOpt::ignored, LongOpt::no, LongOpt::no, true};
constexpr ProgramInfo kInfo{
    .name = "arcat",
    .usage = "Usage: arcat [-w] [-q] [-pwidth] key [subkeys symbol] library [module ...]\n"
             "Keeps object modules (.lib) and p-code modules (.lpp) in a library with an index of\n"
             "their global symbols. Without arguments the words are read from standard input.\n"
             "\n"
             "Keys:\n"
             "  r                 replace the named modules, or add them at the end\n"
             "  d                 delete the named modules\n"
             "  x                 extract the named modules (all without names) into files\n"
             "  m                 list the modules (all without names) with their times\n"
             "  s                 list the modules with their symbols\n"
             "  md sym, mu sym    with m or s: only the modules that define (d) or\n"
             "                    reference (u) the symbol sym\n",
    .options = "  -w                no warnings\n"
               "  -q                no warnings and no \"no such module\" messages\n"
               "  -pwidth           page width of the symbol listing (default 80)\n",
    .common = &kRow};

[[noreturn]] void usage() { fatal(kStatusFatal, kUsage); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Option letters of one argument, from `i` on.
void option_letters(std::string_view arg, std::size_t i) {
  Options& o = g_options;
  for (; i < arg.size(); ++i) {
    switch (arg[i]) {
      case 'w': case 'W':
        o.warnings_off = true;
        return;  // the rest of the argument is ignored
      case 'q': case 'Q':
        o.quiet = true;
        o.warnings_off = true;
        break;
      case 'p': case 'P': {
        if (i + 1 >= arg.size() || !is_digit(arg[i + 1])) usage();
        std::uint16_t w = 0;  // 16-bit, so very large widths wrap
        for (++i; i < arg.size() && is_digit(arg[i]); ++i) w = std::uint16_t(w * 10 + (arg[i] - '0'));
        o.width = w;
        return;
      }
      default:
        usage();
    }
  }
}

}  // namespace

Options& options() { return g_options; }

void arg_parse(int argc, char** argv) {
  Options& o = g_options;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::string_view arg(argv[i]);
    if (arg.size() >= 2 && arg[1] == '-') {
      if (common_option(arg, kRow) == CommonResult::handled) continue;
      option_letters(arg, 2);
    } else {
      option_letters(arg, 1);
    }
  }
  if (argc - i < 2) usage();
  std::string_view key(argv[i++]);
  static constexpr std::string_view kKeys = "rdxms";
  char k = key[0];
  k = text::lower(k);
  std::size_t ki = kKeys.find(k);
  if (k == 0 || ki == std::string_view::npos) fatal(kStatusFatal, "Keys: r(eplace), d(elete), (e)x(tract), m(odules), s(ymbols)");
  o.key = Key(ki);
  if (key.size() > 1) {
    for (char c : key.substr(1)) {
      if (c == 'd')
        o.want_defined = true;
      else if (c == 'u')
        o.want_undefined = true;
      else
        fatal(kStatusFatal, "Subkeys: d(defined) u(ndefined)");
    }
    if (i >= argc) usage();
    o.has_symbol = true;
    o.symbol = argv[i++];
  }
  if (i >= argc) usage();
  o.library = argv[i++];
  // The library and the modules are files: a word like an option there is a misplaced
  // option, and no file of that name is read or written.
  if (o.library[0] == '-') usage();
  if (std::size_t(argc - i) > kMaxModuleNames) fatal(kStatusFatal, "Too many module names (at most %u)", unsigned(kMaxModuleNames));
  for (; i < argc; ++i) {
    if (argv[i][0] == '-') usage();
    o.names.push_back(ModuleName{argv[i], false, 0});
  }
}

int arcat_execute(int argc, char** argv) {
  try {
    arg_parse(argc, argv);
    const Options& o = g_options;
    library_open(o.library, o.key);
    switch (o.key) {
      case kReplace: return key_replace();
      case kDelete: return key_delete();
      case kExtract: return key_extract();
      case kModules: return key_modules();
      case kSymbols: return key_symbols();
    }
    return kStatusOk;
  } catch (const std::bad_alloc&) {
    fatal(kStatusFatal, "Cannot get memory");
  }
}

int arcat_run(int argc, char** argv) {
  signals_catch();
  alert_set_component("librarian");
  startup(argc, argv, kInfo);
  g_args = startup_args(argc, argv, "arcat", false);
  argv = g_args;
  std::fclose(stdin);
  return arcat_execute(argc, argv);
}

}  // namespace arcat
