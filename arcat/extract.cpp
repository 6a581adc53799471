// Key x: each selected module's contents, exactly as stored, into a file named like the
// module. Stored names come from the library, so a name that would reach outside the
// current directory (absolute, or with a ".." component) is refused and the rest go on.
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
    // Written beside the file and renamed over it, so an existing file is replaced whole or
    // not at all, and the library itself is never truncated while it is being read.
    v.copy_contents(&extract_begin(name));
    extract_finish();
  });
  for (const ModuleName& n : options().names)
    if (!n.found) no_such_module(n.name);
  return no_such_count() || refused ? kStatusNotFound : kStatusOk;
}

}  // namespace arcat
