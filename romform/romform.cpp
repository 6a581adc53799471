// The order of a run: arguments, the option check, the temporaries and the symbol file,
// checksum specifications, input and output, the loading pass, the output pass.
#include "romform/romform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/alert.h"
#include "common/startup.h"
#include "common/osdep.h"
#include "common/outfile.h"
#include "romform/image.h"
#include "romform/load.h"
#include "romform/map.h"
#include "romform/settings.h"
#include "romform/writers.h"

namespace romform {
namespace {

std::string fresh_temp() {
  auto n = temp_file_name();
  if (!n) alert_fatal(MSG_CANT_OPEN, "temporary", "");
  return *n;
}

std::FILE* open_or_fail(const std::string& name, const char* mode, const char* kind) {
  std::FILE* f = std::fopen(name.c_str(), mode);
  if (!f) alert_fatal(MSG_CANT_OPEN, kind, name);
  return f;
}

// A named output that cannot be written: the reason is the service's.
[[noreturn]] void cannot_write(const OutFile& f, const char* kind, const std::string& name) {
  errno = f.error();
  alert_fatal(MSG_CANT_OPEN, kind, name);
}

[[noreturn]] void commit_failed(const OutFile& f) {
  errno = f.error();
  alert_fatal(MSG_WRITE_FAILED, f.target());
}

struct Run {
  char** args = nullptr;  // the vector from getargs, kept for the whole run
  std::FILE* input = nullptr;
  OutFile output;
  OutFile sym_file;  // the -S file
};
Run r;

}  // namespace

void cleanup() {
  // The diagnostics file takes the run's last messages too, so it is put in place first.
  finish_diagnostics();
  for (std::FILE** f : {&g_files.sym1, &g_files.sym2, &g_files.reloc, &r.input}) {
    if (*f) std::fclose(*f);
    *f = nullptr;
  }
  g_files.sym_text = nullptr;
  r.sym_file.abandon();
  image::release();
  r.output.abandon();
}

int run(int argc, char** argv) {
  Settings& s = g_set;
  start_up(argc, argv);
  // The swap file's name is taken when the image first needs it.
  argv = r.args = startup_args(argc, argv, "romform", true);
  parse_command_line(argc, argv);

  // Temporaries are named (and made) only for the runs that use them.
  RunFiles& files = g_files;
  const bool layout_syms = s.seg_exe || s.coff || (s.program && s.sym_table);
  if (layout_syms || s.xout) files.sym1_name = fresh_temp();
  if (layout_syms) {
    files.sym2_name = fresh_temp();
    files.sym2 = open_or_fail(files.sym2_name, "wb", "temporary");
  }
  if (s.program && !s.hdr32) s.sym_file_given = false;

  if (s.checksum) {
    if (s.checksum_file.empty()) {
      alert_position(nullptr, nullptr, nullptr, nullptr);
      read_checksum_specs(stdin, "standard input");
    } else {
      std::FILE* f = open_input(s.checksum_file.c_str(), false);
      if (!f) alert_fatal(MSG_CANT_OPEN, "checksum", s.checksum_file);
      // A malformed specification is reported with the name of the file that holds it.
      alert_position(s.checksum_file.c_str(), nullptr, nullptr, nullptr);
      read_checksum_specs(f, s.checksum_file);
      std::fclose(f);
    }
    alert_position(s.input.c_str(), nullptr, nullptr, nullptr);
  }

  // Nothing is written over the object file: the outputs are checked before any is opened.
  if (same_file(s.input, s.output)) alert_fatal(MSG_OUTPUT_IS_INPUT, "output", s.output);
  if (s.sym_file_given && !(s.xout || layout_syms) && same_file(s.input, s.sym_file))
    alert_fatal(MSG_OUTPUT_IS_INPUT, "symbol", s.sym_file);

  if (s.xout || layout_syms) {
    files.sym1 = open_or_fail(files.sym1_name, "wb", "symbol");
  } else if (s.sym_file_given) {
    if (!r.sym_file.open(s.sym_file, false)) cannot_write(r.sym_file, "symbol", s.sym_file);
    files.sym_text = &r.sym_file;
  }

  r.input = open_input(s.input.c_str(), true);
  if (!r.input) alert_fatal(MSG_CANT_OPEN, "input", s.input);
  if (!r.output.open(s.output, s.binary_mode)) cannot_write(r.output, "output", s.output);

  if (s.reloc) {
    files.reloc_name = fresh_temp();
    files.reloc = open_or_fail(files.reloc_name, "wb", "temporary");
  }
  Output out{s, g_load, files, g_order, r.output};

  image::init(s.fill);
  // The loading pass takes the input from start to end: it is read ahead in large blocks.
  static std::uint8_t ahead[1 << 18];
  objfile::Input in(r.input, ahead);
  load_pass(in, out);
  std::fclose(r.input);
  r.input = nullptr;
  prepare_output(out);
  write_output(out);
  image::release();

  // The output goes in place first: when it cannot, the symbol file stays as it was too.
  if (!r.output.commit()) commit_failed(r.output);
  files.sym_text = nullptr;
  if (r.sym_file.is_open() && !r.sym_file.commit()) commit_failed(r.sym_file);
  write_map(s.output);
  return alert_failed();
}

}  // namespace romform
