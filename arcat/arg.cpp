// Start-up of the librarian: signals, the arguments (from standard input when there are
// none), the options before the key, the key with its subkeys and symbol, the library and
// the module names; then the key's action.
#include <cstdio>
#include <new>
#include <string>

#include "arcat/arcat.h"
#include "common/options.h"
#include "common/startup.h"
#include "common/text.h"

namespace arcat {
namespace {

Options g_options;
char** volatile g_args = nullptr;  // the argument words, kept for the run (they may be read ones)

constexpr const char* kUsage = "Usage: arcat [-w][-pwidth] key [subkeys symbol] file.lib [modules ...]";

[[noreturn]] void usage() { fatal(kStatusFatal, kUsage); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void option_letters(std::string_view letters);

void no_warnings(std::string_view, std::string_view) { g_options.warnings_off = true; }  // the rest is ignored

void quiet(std::string_view rest, std::string_view) {
  g_options.quiet = true;
  g_options.warnings_off = true;
  option_letters(rest);  // further letters of the same argument are options
}

void page_width(std::string_view digits, std::string_view) {
  if (digits.empty() || !is_digit(digits[0])) usage();
  std::uint16_t w = 0;  // 16-bit, so very large widths wrap
  for (std::size_t i = 0; i < digits.size() && is_digit(digits[i]); ++i) w = std::uint16_t(w * 10 + (digits[i] - '0'));
  g_options.width = w;  // the rest of the argument is ignored
}

// One letter each, in either case; an argument may hold several after -q.
constexpr Option kOptions[] = {
    {"-w", "-w", "no warnings", no_warnings, Letters::any},
    {"-q", "-q", "no warnings and no \"no such module\" messages", quiet, Letters::any},
    {"-p", "-pwidth", "page width of the symbol listing (default 80)", page_width, Letters::any},
};

// Option letters without their minus sign ("qp40" of -qp40, "q" of --q).
void option_letters(std::string_view letters) {
  if (letters.empty()) return;
  const std::string word = "-" + std::string(letters);
  if (!option_apply(kOptions, word)) usage();
}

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
    .common = &kRow,
    .table = kOptions};

}  // namespace

Options& options() { return g_options; }

void arg_parse(int argc, char** argv) {
  Options& o = g_options;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::string_view arg(argv[i]);
    if (arg.size() >= 2 && arg[1] == '-') {
      if (common_option(arg, kRow) == CommonResult::handled) continue;
      option_letters(arg.substr(2));
    } else {
      option_letters(arg.substr(1));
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
