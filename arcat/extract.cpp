// Key x: each selected module's contents, exactly as stored, into a file named like the
// module. Stored names come from the library, so a name that would reach outside the
// current directory (absolute, or with a ".." component) is refused and the rest go on.
#include <cstdio>

#include "arcat/arcat.h"

namespace arcat {

int key_extract() {
  library_open_data();
  bool refused = false;
  library_walk([&](Visit& v) {
    if (!selected(module_select(v.entry.name))) return;
    const std::string& name = v.entry.name;
    if (unsafe_extract_name(name)) {
      alert_printf("Unsafe module name not extracted: %s", name);
      refused = true;
      return;
    }
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) fatal(kStatusCantOpen, "Can't open %s", name);
    v.copy_contents(f);
    const bool bad = std::fflush(f) != 0 || std::ferror(f);
    if (std::fclose(f) != 0 || bad) fatal(kStatusFatal, "Write error on %s file", "output");
  });
  for (const ModuleName& n : options().names)
    if (!n.found) no_such_module(n.name);
  return no_such_count() || refused ? kStatusNotFound : kStatusOk;
}

}  // namespace arcat
