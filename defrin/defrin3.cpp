// Command-line options: one letter (either case) with its argument in the same word,
// and the common long options.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/alert.h"
#include "common/msgno.h"
#include "common/startup.h"
#include "defrin/defrin.h"

namespace defrin {

namespace {
// Keeps the last numeric warning level between calls, so that a later W word without a number,
// such as W! after W3, sets level 3 again instead of 0.
struct OptionState {
  int level = 0;
};
OptionState go;

// Fills rows [0, rows) of one column of size_table from the numbers in `list`.
void read_sizes(const char* word, const char* list, int column, int rows) {
  Shared& p = *g_pp;
  const char* s = list;
  int row = 0;
  while (row < rows) {
    while (*s && !(*s >= '0' && *s <= '9')) ++s;
    if (!*s) break;
    std::uint32_t v = 0;
    while (*s >= '0' && *s <= '9') v = v * 10 + std::uint32_t(*s++ - '0');
    p.size_table[row++][column] = static_cast<std::int16_t>(v);
  }
  // A short list leaves the remaining rows as they were: 1,2,4 for six rows fills rows 0 to 2 and
  // is reported. Text after the last needed number is reported too, even a lone comma.
  if (row < rows)
    alert_msg(MSG_PP_SIZES_SHORT, word);
  else if (*s)
    alert_msg(MSG_PP_SIZES_LONG, s);
}
}  // namespace

void handle_option(const char* arg) {
  Shared& p = *g_pp;
  if (arg[1] == '-') {
    const CommonOptionRow row{LongOpt::yes, LongOpt::deferred, LongOpt::yes, LongOpt::yes, true};
    std::optional<int> emax;
    switch (common_option(arg, row, &emax)) {
      case CommonResult::handled:
        if (emax) {
          p.error_limit = *emax;
          alert_set_limit(*emax);
        }
        return;
      default:
        alert_msg(MSG_UNKNOWN_OPTION, arg);
        return;
    }
  }
  char letter = arg[1];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  const char* rest = arg + 2;
  switch (letter) {
    case 'C':
      p.keep_comments = p.pass_comments = true;
      return;
    case 'D': {
      // The first = splits the word, so DA=B=C defines A as B=C. Without = the value is 1, while
      // DA= gives an empty value.
      const char* eq = std::strchr(rest, '=');
      if (eq)
        define_from_option(rest, std::size_t(eq - rest), eq + 1);
      else
        define_from_option(rest, std::strlen(rest), "1");
      return;
    }
    case 'U':
      if (!undefine_name(rest)) alert_msg(MSG_PP_UNDEF_UNKNOWN, rest);
      return;
    case 'I':
      // Tested before the store, because the index must stay below kMaxIncludeDirs; a directory
      // over the limit is reported and dropped.
      if (p.include_dir_count == kMaxIncludeDirs) {
        alert_msg(MSG_PP_TOO_MANY_DIRS);
        return;
      }
      p.include_dirs[p.include_dir_count++] = rest;
      return;
    case 'F':
      if (*rest) p.main_name = rest;
      return;
    case 'L': {
      if (!*rest) {
        p.no_output = true;
        return;
      }
      const char* file = rest;
      if (rest[0] == 'M' && rest[1] == '-') {
        p.make_style = true;
        file = rest + 2;
      }
      // A repeated option replaces the earlier file, which is closed first unless it is standard
      // output.
      if (p.dep_out && p.dep_out != stdout) std::fclose(p.dep_out);
      p.dep_out = open_dependency_file(file);
      p.dep_name = file;
      p.dep_name_given = true;
      return;
    }
    case 'N':
      // With digits the name length is stored as given and finish_options brings it into range.
      // Without digits the uses are counted, and install_predefined reads that count.
      if (*rest >= '0' && *rest <= '9')
        p.id_length = static_cast<unsigned>(std::atoi(rest) < 0 ? 0 : std::atoi(rest));
      else
        ++p.n_without_digits;
      return;
    case 'S':
      if (rest[0] == '*' || rest[0] == 'P')
        read_sizes(arg, rest + 1, 2, 7);
      else
        read_sizes(arg, rest, 1, 6);
      return;
    case 'E':
      if (!*rest) return;
      // Exactly one digit selects a message format; a longer word such as E12 is taken as a file
      // name.
      if (rest[0] >= '0' && rest[0] <= '9' && rest[1] == 0) {
        p.mode_digit = rest[0] - '0';
        alert_use_formats(p.mode_digit);
        return;
      }
      // Reopening closes standard error first, so the file is tried before: a name that
      // cannot be opened is reported where diagnostics still go.
      if (std::FILE* f = std::fopen(rest, "a")) {
        std::fclose(f);
      } else {
        alert_msg(MSG_CANT_OPEN, "diagnostics", rest);
        return;
      }
      if (std::freopen(rest, "a", stderr)) {
        // Static because the stream goes on using this buffer after the function has returned.
        static char buffer[512];
        std::setvbuf(stderr, buffer, _IOLBF, sizeof buffer);
      }
      return;
    case 'W':
      if ((rest[0] >= '0' && rest[0] <= '9') || rest[0] == '-') go.level = std::atoi(rest);
      if (std::strchr(rest, '!')) alert_warnings_fail(1);
      alert_set_level(go.level);
      return;
    default:
      alert_msg(MSG_UNKNOWN_OPTION, arg);
      return;
  }
}

// Must run after the last option: a D word may come before the N word, so names defined so far are
// cut here to the final length. N5 ends as 31 and N300 as 255.
void finish_options() {
  Shared& p = *g_pp;
  if (p.id_length < 31) p.id_length = 31;
  if (p.id_length > 255) p.id_length = 255;
  cut_macro_names(p.id_length);
  go = OptionState{};
}

}  // namespace defrin
