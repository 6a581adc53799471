// Keys m and s: the modules (optionally only those that define or reference a symbol),
// and the modules with their symbols in columns that fit the page width.
#include <cstdio>

#include "arcat/arcat.h"
#include "common/osdep.h"

namespace arcat {
namespace {

// A listing that could not be written completely is a failure, not a success.
void flush_listing() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) fatal(kStatusFatal, "Write error on %s file", "output");
}

}  // namespace

int key_modules() {
  const Options& o = options();
  std::uint32_t last_time = 0;
  library_walk([&](Visit& v) {
    if (!selected(module_select(v.entry.name))) return;
    std::uint8_t type = 0;
    if (o.has_symbol) {
      bool match = false;
      Symbol s;
      while (v.next_symbol(s)) {
        if (s.type == kDefined ? !o.want_defined : !o.want_undefined) continue;
        std::string_view n(s.name);
        if (n == o.symbol || (!n.empty() && n.front() == '_' && n.substr(1) == o.symbol)) {
          match = true;
          type = s.type;
        }
      }
      if (!match) return;
    }
    std::printf("%-15.15s", v.entry.name.c_str());
    if (o.has_symbol) std::printf(" %c", type_letter(type));
    if (v.entry.time != 0 && v.entry.time != last_time) {
      std::printf(" %s", host_ctime(std::time_t(v.entry.time)).c_str());
      last_time = v.entry.time;
    } else {
      std::putchar('\n');
    }
  });
  flush_listing();
  return kStatusOk;  // names not found are not reported for this key
}

// Symbol columns for a page width: a whole number of 16-character columns after the
// name's, rounded down (so a width of 0 gives -1), and at least one when that gives 0.
int symbol_columns(std::uint16_t width) {
  const int w = width;
  const int d = w >= 16 ? w - 16 : w - 1;
  int columns = d >= 0 ? d / 16 : -((-d + 15) / 16);
  return columns == 0 ? 1 : columns;
}

int key_symbols() {
  const int columns = symbol_columns(options().width);
  library_walk([&](Visit& v) {
    if (!selected(module_select(v.entry.name))) return;
    std::printf("%-16.15s", v.entry.name.c_str());
    int counter = 0;
    bool any = false;
    Symbol s;
    while (v.next_symbol(s)) {
      any = true;
      if (counter >= columns) {
        std::fputs("\t\t", stdout);
        counter = 0;
      }
      std::printf("%c %-12.12s", type_letter(s.type), s.name.c_str());
      ++counter;
      if (counter < columns)
        std::fputs("  ", stdout);
      else
        std::putchar('\n');
    }
    if (!any || (counter > 0 && counter < columns)) std::putchar('\n');
  });
  flush_listing();
  for (const ModuleName& n : options().names)
    if (!n.found) no_such_module(n.name);
  return no_such_count() ? kStatusNotFound : kStatusOk;
}

}  // namespace arcat
