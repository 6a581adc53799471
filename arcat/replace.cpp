// Key r: every named module that is in the library gets a new entry and new contents in
// place; the others are appended in command-line order. The directory is written in a
// first pass and the module data in a second.
#include "arcat/arcat.h"

namespace arcat {

int key_replace() {
  Options& o = options();
  if (o.names.empty()) fatal(kStatusFatal, "replace what ?");
  if (library_exists()) library_open_data();
  out_create();

  std::vector<Symbol> symbols;
  library_walk([&](Visit& v) {
    const long m = module_select(v.entry.name);
    if (m < 0) {
      v.copy_entry();
      return;
    }
    // The entry keeps its stored name; the file is the one named on the command line,
    // which on a host with case-sensitive names is the spelling that exists.
    ModuleName& n = o.names[std::size_t(m)];
    n.size = module_scan(n.name, symbols);
    out_new_entry(v.entry.name, n.size, symbols);
  });
  for (ModuleName& n : o.names) {
    if (n.found) continue;
    n.size = module_scan(n.name, symbols);
    out_new_entry(n.name, n.size, symbols);
  }

  library_rewind();
  library_walk([&](Visit& v) {
    const long m = module_select(v.entry.name);
    if (m < 0)
      v.copy_contents();
    else
      out_copy_file(o.names[std::size_t(m)].name, o.names[std::size_t(m)].size);
  });
  for (const ModuleName& n : o.names)
    if (!n.found) out_copy_file(n.name, n.size);

  library_finish();
  return kStatusOk;
}

}  // namespace arcat
