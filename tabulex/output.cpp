// The listing's output: standard output, or a named file that is replaced only by a
// complete listing (the common output-file rule: links, devices and file modes alike).
#include <cerrno>
#include <cstdio>
#include <string>

#include "common/alert.h"
#include "common/msgno.h"
#include "common/outfile.h"
#include "tabulex/tabulex.h"

namespace tabulex {

void write_output(const std::string& name) {
  if (name.empty()) {
    if (!write_listing(stdout)) alert_fatal(MSG_WRITE_FAILED, "(standard output)");
    return;
  }
  OutFile out;
  if (!out.open(name, false)) {
    errno = out.error();
    alert_fatal(MSG_CANT_OPEN, "output", name);
  }
  if (!write_listing(out.stream())) {
    const int e = errno;
    out.abandon();
    errno = e;
    alert_fatal(MSG_WRITE_FAILED, name);
  }
  if (!out.commit()) {
    errno = out.error();
    alert_fatal(MSG_WRITE_FAILED, name);
  }
}

}  // namespace tabulex
