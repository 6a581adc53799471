// The diagnostics file.
#include "common/diagfile.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/alert.h"
#include "common/msgno.h"

bool diagnostics_to_file(OutFile& out, const std::string& name) {
  if (!out.open(name, false)) {
    errno = out.error();
    return false;
  }
  // The old text of a regular file comes first; a device or FIFO has none to keep.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) {
  } else if (std::FILE* old = open_input(name.c_str(), true)) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, old)) out.write(buffer, n);
    const bool read_failed = std::ferror(old) != 0;
    std::fclose(old);
    if (read_failed) alert_fatal(MSG_READ_FAILED, name);
  }
  alert_set_output(out.stream());
  return true;
}

bool diagnostics_file_done(OutFile& out) {
  alert_set_output(nullptr);
  if (out.commit()) return true;
  errno = out.error();
  return false;
}
