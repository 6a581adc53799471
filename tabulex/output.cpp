// The listing's output file: a named file is replaced only by a complete listing.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/alert.h"
#include "common/msgno.h"
#include "common/osdep.h"
#include "common/program.h"
#include "tabulex/tabulex.h"

namespace tabulex {
namespace {

// The listing goes to a fresh file beside the target, which replaces the target only when
// complete, so an existing listing is never lost to a failed run. Devices, pipes and
// other files that are not plain files are written directly.
struct Output {
  std::FILE* f = nullptr;
  std::string target;
  std::string temp;  // empty when writing directly
};

Output open_output(const std::string& name) {
  namespace fs = std::filesystem;
  Output o;
  o.target = name;
  std::error_code ec;
  fs::path path(name);
  if (fs::is_symlink(path, ec)) {
    fs::path real = fs::canonical(path, ec);
    if (!ec) path = real;
  }
  const fs::file_status st = fs::status(path, ec);
  const bool plain = !fs::exists(st) || fs::is_regular_file(st);
  if (plain && fs::exists(st)) {
    // Replacing goes through the directory; the file itself must still be writable.
    std::FILE* probe = std::fopen(path.string().c_str(), "r+");
    if (!probe) {
      alert_msg(MSG_CANT_OPEN, "output", name);
      program_exit(1);
    }
    std::fclose(probe);
  }
  if (plain && !fs::is_symlink(fs::symlink_status(path, ec))) {
    const std::string dir = path.parent_path().string();
    if (auto t = temp_file_name_in(dir.empty() ? std::string(".") : dir)) {
      if ((o.f = std::fopen(t->c_str(), "w"))) {
        o.temp = *t;
        o.target = path.string();
        // The new listing keeps the permissions of the one it replaces.
        const fs::perms perms =
            fs::exists(st) ? st.permissions()
                           : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read;
        fs::permissions(*t, perms, ec);
        return o;
      }
      std::remove(t->c_str());
    }
  }
  o.f = std::fopen(name.c_str(), "w");
  if (!o.f) {
    alert_msg(MSG_CANT_OPEN, "output", name);
    program_exit(1);
  }
  return o;
}

void close_output(Output& o, bool written, const std::string& name) {
  const bool closed = std::fclose(o.f) == 0;
  if (!written || !closed) {
    if (!o.temp.empty()) std::remove(o.temp.c_str());
    alert_msg(MSG_WRITE_FAILED, name);
    program_exit(1);
  }
  if (!o.temp.empty() && file_replace(o.temp.c_str(), o.target.c_str()) != 0) {
    std::remove(o.temp.c_str());
    alert_msg(MSG_WRITE_FAILED, name);
    program_exit(1);
  }
}

}  // namespace

void write_output(const std::string& name) {
  if (name.empty()) {
    if (!write_listing(stdout)) {
      alert_msg(MSG_WRITE_FAILED, "(standard output)");
      program_exit(1);
    }
    return;
  }
  Output o = open_output(name);
  const bool written = write_listing(o.f);
  close_output(o, written, name);
}

}  // namespace tabulex
