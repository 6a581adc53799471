// Command-line options: one letter (either case) with its argument in the same word,
// and the common long options; and the names defined before any option.
#include "defrin/options.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "common/alert.h"
#include "common/buildtime.h"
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
  bool usage_error = false;
  const char* diagnostics = nullptr;  // -E file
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
    // SOURCE_DATE_EPOCH, when set, is shown in UTC, so that the text is the same everywhere.
    std::string t = buildtime_ctime(buildtime_now());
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

namespace {
// The value of an option that gcc users give as the next word (-I dir, -D name, -MF file): a
// missing word, or one that is itself an option, is a usage error, never taken as the value.
const char* next_value(const char* next) {
  if (!next || next[0] == '-') {
    go.usage_error = true;
    return nullptr;
  }
  return next;
}

// The dependency options of gcc (-M, -MM, -MD, -MMD, -MF, -MT, -MQ, -MP), matched in
// gcc's letter case. The value of -MF, -MT and -MQ is the rest of the word or the next word.
int dependency_option(const char* arg, const char* next) {
  const char* rest = arg + 2;
  if (std::strcmp(rest, "") == 0 || std::strcmp(rest, "M") == 0) {
    set_make_rule(RuleMode::instead_of_text);
    return 0;
  }
  if (std::strcmp(rest, "D") == 0 || std::strcmp(rest, "MD") == 0) {
    set_make_rule(RuleMode::beside_text);
    return 0;
  }
  if (std::strcmp(rest, "P") == 0) {
    set_phony_targets();
    return 0;
  }
  if (rest[0] != 'F' && rest[0] != 'T' && rest[0] != 'Q') {
    alert_msg(MSG_UNKNOWN_OPTION, arg);
    return 0;
  }
  int used = 0;
  const char* value = rest + 1;
  if (!*value) {
    // "-MF -" is standard output, as in gcc.
    value = rest[0] == 'F' && next && std::strcmp(next, "-") == 0 ? next : next_value(next);
    used = value ? 1 : 0;
    if (!value) return used;
  } else if (value[0] == '-' && (rest[0] != 'F' || value[1] != 0)) {
    go.usage_error = true;
    return 0;
  }
  if (rest[0] == 'F')
    set_rule_file(value);
  else
    add_rule_target(value, rest[0] == 'Q');
  return used;
}
}  // namespace

bool options_usage_error() { return go.usage_error; }

const char* diagnostics_file() { return go.diagnostics; }

constexpr CommonOptionRow kCommonRow{LongOpt::yes, LongOpt::deferred, LongOpt::yes, LongOpt::yes, true};

const ProgramInfo& program_info() {
  static constexpr ProgramInfo kInfo{
      .name = "defrin",
      .usage =
          "Usage: defrin [options] [input [output]]\n"
          "       defrin @argument-file\n"
          "Preprocesses a C source file (standard input without a name, or -) and writes the text\n"
          "for the compiler to output (standard output without a second name, or -). Options and\n"
          "files may be mixed; option letters are taken in either case, except -M... and -std=.\n",
      .options =
          "  -C                keep comments\n"
          "  -Dname[=value]    define a macro (1 without =); also -D name\n"
          "  -Uname            remove a macro; also -U name\n"
          "  -Idir             search dir for include files; also -I dir\n"
          "  -Fname            the main input's name in __FILE__, line markers and messages\n"
          "  -L[file]          list the included files in file; -L alone: only the list, to\n"
          "                    standard output\n"
          "  -LM-file          the list as a make rule in file\n"
          "  -M, -MM           write a make rule instead of the text\n"
          "  -MD, -MMD         write a make rule beside the text (output.d, or input.d)\n"
          "  -MF file          the make rule's file (- is standard output)\n"
          "  -MT target        a target of the rule, as written (repeatable)\n"
          "  -MQ target        a target of the rule, quoted for make (repeatable)\n"
          "  -MP               a rule without prerequisites for every header\n"
          "  -Nn               significant length of identifiers, 31 to 255\n"
          "  -Slist, -S*list   data sizes, or pointer sizes, for sizeof in #if\n"
          "  -Edigit           configurable diagnostic layouts on (1 to 9) or off (0)\n"
          "  -Efile            append the diagnostics to file\n"
          "  -Wn[!]            warning level n; '!' makes warnings count as failure\n"
          "  -std=c99          __STDC_VERSION__ is 199901L (-std=c90 removes it)\n",
      .common = &kCommonRow};
  return kInfo;
}

int handle_option(const char* arg, const char* next) {
  if (arg[1] == 'M') return dependency_option(arg, next);
  if (arg[1] == '-') {
    std::optional<int> emax;
    switch (common_option(arg, kCommonRow, &emax)) {
      case CommonResult::handled:
        if (emax) set_error_limit(*emax);
        return 0;
      default:
        alert_msg(MSG_UNKNOWN_OPTION, arg);
        return 0;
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
    return 0;
  }
  char letter = arg[1];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  const char* rest = arg + 2;
  int used = 0;
  // -I, -D and -U alone take the next word, as gcc users type them; the other letters keep
  // their meaning alone (-E alone is no diagnostics file, -N alone is counted).
  if (!*rest && (letter == 'I' || letter == 'D' || letter == 'U')) {
    rest = next_value(next);
    if (!rest) return 0;
    used = 1;
  }
  switch (letter) {
    case 'C':
      set_keep_comments();
      return used;
    case 'D': {
      const char* eq = std::strchr(rest, '=');
      if (eq)
        define_object(rest, std::size_t(eq - rest), eq + 1);
      else
        define_object(rest, std::strlen(rest), "1");
      return used;
    }
    case 'U':
      if (!undefine_name(rest)) alert_msg(MSG_PP_UNDEF_UNKNOWN, rest);
      return used;
    case 'I':
      if (!add_include_dir(rest)) alert_msg(MSG_PP_TOO_MANY_DIRS);
      return used;
    case 'F':
      if (*rest) set_main_name(rest);
      return used;
    case 'L': {
      if (!*rest) {
        set_no_output();
        return used;
      }
      const bool make = rest[0] == 'M' && rest[1] == '-';
      const char* file = make ? rest + 2 : rest;
      // A list file named like an option ("-L-x", "-LM--") is an option in the wrong place.
      if (file[0] == '-') {
        go.usage_error = true;
        return used;
      }
      set_dependency_file(file, make);
      return used;
    }
    case 'N':
      if (*rest >= '0' && *rest <= '9')
        go.id_length = static_cast<unsigned>(std::atoi(rest) < 0 ? 0 : std::atoi(rest));
      else
        ++go.n_without_digits;
      return used;
    case 'S':
      if (rest[0] == '*' || rest[0] == 'P')
        read_sizes(arg, rest + 1, 2, 7);
      else
        read_sizes(arg, rest, 1, 6);
      return used;
    case 'E':
      if (!*rest) return used;
      if (rest[0] >= '0' && rest[0] <= '9' && rest[1] == 0) {
        alert_use_formats(rest[0] - '0');
        return used;
      }
      // A name beginning with '-' is an option in the wrong place, never a file to write.
      if (rest[0] == '-') {
        go.usage_error = true;
        return used;
      }
      go.diagnostics = rest;
      return used;
    case 'W':
      if ((rest[0] >= '0' && rest[0] <= '9') || rest[0] == '-') go.level = std::atoi(rest);
      if (std::strchr(rest, '!')) alert_warnings_fail(1);
      alert_set_level(go.level);
      return used;
    default:
      alert_msg(MSG_UNKNOWN_OPTION, arg);
      return used;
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
