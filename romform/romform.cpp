// The order of a run: arguments, the option check, the temporaries and the symbol file,
// checksum specifications, input and output, the loading pass, the output pass.
#include "romform/romform.h"

#include <cstdio>
#include <cstring>

#include "common/alert.h"
#include "common/getargs.h"
#include "common/osdep.h"
#include "romform/image.h"
#include "romform/load.h"
#include "romform/output.h"
#include "romform/settings.h"
#include "romform/writers.h"

namespace romform {
namespace {


std::string fresh_temp() {
  auto n = temp_file_name();
  if (!n) alert_msg(MSG_CANT_OPEN, "temporary", "");
  return n ? *n : std::string();
}

std::FILE* open_or_fail(const std::string& name, const char* mode, const char* kind) {
  std::FILE* f = std::fopen(name.c_str(), mode);
  if (!f) alert_msg(MSG_CANT_OPEN, kind, name);
  return f;
}

struct Run {
  char** args = nullptr;  // the vector from getargs, kept for the whole run
  std::FILE* input = nullptr;
  std::string sym_target;  // the -S file, written through g_files.sym_text_temp
};
Run r;

}  // namespace

void cleanup() {
  for (std::FILE** f : {&g_files.sym_text, &g_files.sym1, &g_files.sym2, &g_files.reloc, &r.input}) {
    if (*f) std::fclose(*f);
    *f = nullptr;
  }
  image::release();
  g_out.abandon();
}

int run(int argc, char** argv) {
  Settings& s = g_set;
  alert_set_component("romform");
  // The swap file's name is taken when the image first needs it.

  if (argc == 1) {
    argv = r.args = getargs("romform");
    argc = getargs_argc;
  } else if (argc == 2 && argv[1][0] == '@') {
    if (!std::freopen(argv[1] + 1, "r", stdin)) alert_msg(MSG_CANT_OPEN, "command", argv[1] + 1);
    argv = r.args = getargs("romform");
    argc = getargs_argc;
  }
  parse_command_line(argc, argv);

  // Temporaries are named (and made) only for the runs that use them.
  const bool layout_syms = s.seg_exe || s.coff || (s.program && s.sym_table);
  if (layout_syms || s.xout) s.sym_temp1 = fresh_temp();
  if (layout_syms) {
    s.sym_temp2 = fresh_temp();
    g_files.sym2 = open_or_fail(s.sym_temp2, "wb", "temporary");
  }
  if (s.program && !s.hdr32) s.sym_file_given = false;

  if (s.checksum) {
    if (s.checksum_file.empty()) {
      read_checksum_specs(stdin);
    } else {
      std::FILE* f = open_or_fail(s.checksum_file, "r", "checksum");
      read_checksum_specs(f);
      std::fclose(f);
    }
  }

  if (s.xout || layout_syms) {
    g_files.sym1 = open_or_fail(s.sym_temp1, "wb", "symbol");
  } else if (s.sym_file_given) {
    r.sym_target = s.sym_file;
    const std::string_view dir = path_directory(s.sym_file);
    auto t = temp_file_name_in(dir.empty() ? std::string_view(".") : dir);
    if (t) {
      g_files.sym_text_temp = *t;
      g_files.sym_text = std::fopen(t->c_str(), "w");
    }
    if (!g_files.sym_text) alert_msg(MSG_CANT_OPEN, "symbol", s.sym_file);
  }

  r.input = open_or_fail(s.input, "rb", "input");
  if (!g_out.open(s.output, s.binary_mode)) alert_msg(MSG_CANT_OPEN, "output", s.output);

  if (s.reloc) {
    s.reloc_temp = fresh_temp();
    g_files.reloc = open_or_fail(s.reloc_temp, "wb", "temporary");
  }

  image::init(s.fill);
  // The loading pass takes the input from start to end: it is read ahead in large blocks.
  static std::uint8_t ahead[1 << 18];
  objfile::Input in(r.input, ahead);
  load_pass(in);
  std::fclose(r.input);
  r.input = nullptr;
  prepare_output();
  write_output();
  image::release();

  if (g_files.sym_text) {
    const bool ok = std::fclose(g_files.sym_text) == 0;
    g_files.sym_text = nullptr;
    if (!ok || !replace_file(g_files.sym_text_temp, r.sym_target))
      alert_msg(MSG_WRITE_FAILED, r.sym_target);
  }
  if (!g_out.commit()) alert_msg(MSG_CLOSE_FAILED);
  return alert_failed();
}

}  // namespace romform
