// Key d: the library without the named modules. When a name is not in the library the
// run ends with status 5 and the library stays as it was.
#include "arcat/arcat.h"

namespace arcat {

int key_delete() {
  Options& o = options();
  if (o.names.empty()) fatal(kStatusFatal, "delete what ?");
  library_open_data();
  out_create();

  library_walk([](Visit& v) {
    if (!selected(module_select(v.entry.name))) v.copy_entry();
  });
  for (const ModuleName& n : o.names)
    if (!n.found) no_such_module(n.name);
  if (no_such_count()) program_exit(kStatusDeleteMissing);

  library_rewind();
  library_walk([](Visit& v) {
    if (!selected(module_select(v.entry.name))) v.copy_contents();
  });
  library_finish();
  return kStatusOk;
}

}  // namespace arcat
