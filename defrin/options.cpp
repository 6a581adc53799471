// Command-line options: one letter (either case) with its argument in the same word,
// and the common long options; and the names defined before any option.
#include "defrin/options.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "common/alert.h"
#include "common/msgno.h"
#include "common/osdep.h"
#include "common/startup.h"
#include "defrin/directives.h"
#include "defrin/driver.h"
#include "defrin/ifexpr.h"
#include "defrin/macros.h"
#include "defrin/reader.h"

namespace defrin {

namespace {
struct OptionState {
  int level = 0;
  unsigned id_length = 31;
  int n_without_digits = 0;
};
OptionState go;

// Fills rows [0, rows) of one column of size_table from the numbers in `list`.
void read_sizes(const char* word, const char* list, int column, int rows) {
  const char* s = list;
  int row = 0;
  while (row < rows) {
    while (*s && !(*s >= '0' && *s <= '9')) ++s;
    if (!*s) break;
    std::uint32_t v = 0;
    while (*s >= '0' && *s <= '9') v = v * 10 + std::uint32_t(*s++ - '0');
    set_type_size(row++, column, static_cast<std::int16_t>(v));
  }
  if (row < rows)
    alert_msg(MSG_PP_SIZES_SHORT, word);
  else if (*s)
    alert_msg(MSG_PP_SIZES_LONG, s);
}
}  // namespace

void install_predefined() {
  std::string date_text, time_text;
  {
    std::string t = host_ctime(std::time(nullptr));
    if (t.size() >= 24) {
      date_text = t.substr(4, 7) + t.substr(20, 4);
      time_text = t.substr(11, 8);
    }
  }
  // With -N counted before this runs (never, as options come later), the counts would
  // leave out __STDC__ (one -N) or the other four (two or more).
  if (go.n_without_digits == 0) define_object("__STDC__", 8, "1");
  if (go.n_without_digits >= 2) return;
  define_special("__LINE__", -2);
  define_special("__FILE__", -3);
  const std::string date = "\"" + date_text + "\"", time = "\"" + time_text + "\"";
  define_object("__DATE__", 8, date.c_str());
  define_object("__TIME__", 8, time.c_str());
}

void handle_option(const char* arg) {
  if (arg[1] == '-') {
    const CommonOptionRow row{LongOpt::yes, LongOpt::deferred, LongOpt::yes, LongOpt::yes, true};
    std::optional<int> emax;
    switch (common_option(arg, row, &emax)) {
      case CommonResult::handled:
        if (emax) set_error_limit(*emax);
        return;
      default:
        alert_msg(MSG_UNKNOWN_OPTION, arg);
        return;
    }
  }
  // The language standard, as other compilers name it; only C99 changes a name (a list of
  // sizes never starts with "td=").
  if (std::strncmp(arg, "-std=", 5) == 0) {
    const std::string s = arg + 5;
    if (s == "c99" || s == "iso9899:1999")
      define_object("__STDC_VERSION__", 16, "199901L");
    else if (s == "c90" || s == "c89" || s == "iso9899:1990")
      undefine_name("__STDC_VERSION__");
    else
      alert_msg(MSG_UNKNOWN_OPTION, arg);
    return;
  }
  char letter = arg[1];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  const char* rest = arg + 2;
  switch (letter) {
    case 'C':
      set_keep_comments();
      return;
    case 'D': {
      const char* eq = std::strchr(rest, '=');
      if (eq)
        define_object(rest, std::size_t(eq - rest), eq + 1);
      else
        define_object(rest, std::strlen(rest), "1");
      return;
    }
    case 'U':
      if (!undefine_name(rest)) alert_msg(MSG_PP_UNDEF_UNKNOWN, rest);
      return;
    case 'I':
      if (!add_include_dir(rest)) alert_msg(MSG_PP_TOO_MANY_DIRS);
      return;
    case 'F':
      if (*rest) set_main_name(rest);
      return;
    case 'L': {
      if (!*rest) {
        set_no_output();
        return;
      }
      const bool make = rest[0] == 'M' && rest[1] == '-';
      set_dependency_file(make ? rest + 2 : rest, make);
      return;
    }
    case 'N':
      if (*rest >= '0' && *rest <= '9')
        go.id_length = static_cast<unsigned>(std::atoi(rest) < 0 ? 0 : std::atoi(rest));
      else
        ++go.n_without_digits;
      return;
    case 'S':
      if (rest[0] == '*' || rest[0] == 'P')
        read_sizes(arg, rest + 1, 2, 7);
      else
        read_sizes(arg, rest, 1, 6);
      return;
    case 'E':
      if (!*rest) return;
      if (rest[0] >= '0' && rest[0] <= '9' && rest[1] == 0) {
        alert_use_formats(rest[0] - '0');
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

void finish_options() {
  unsigned length = go.id_length;
  if (length < 31) length = 31;
  if (length > 255) length = 255;
  set_id_length(length);
  cut_macro_names(length);
}

void options_reset() { go = OptionState{}; }

}  // namespace defrin
