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
// Option values are the rest of a command-line word or the next word: NUL-terminated texts
// that live for the whole run (the -I directories point into them).
const char* text_of(std::string_view v) { return v.data(); }

void usage_error() { go.usage_error = true; }

void keep_comments_option(std::string_view, std::string_view) { set_keep_comments(); }

void define_option(std::string_view v, std::string_view) {
  const char* rest = text_of(v);
  const char* eq = std::strchr(rest, '=');
  if (eq)
    define_object(rest, std::size_t(eq - rest), eq + 1);
  else
    define_object(rest, std::strlen(rest), "1");
}

void undefine_option(std::string_view v, std::string_view) {
  if (!undefine_name(text_of(v))) alert_msg(MSG_PP_UNDEF_UNKNOWN, v);
}

void include_option(std::string_view v, std::string_view) {
  if (!add_include_dir(text_of(v))) alert_msg(MSG_PP_TOO_MANY_DIRS);
}

void main_name_option(std::string_view v, std::string_view) {
  if (!v.empty()) set_main_name(text_of(v));
}

void list_option(std::string_view v, std::string_view) {
  if (v.empty()) {
    set_no_output();
    return;
  }
  const bool make = v.size() >= 2 && v[0] == 'M' && v[1] == '-';
  const std::string_view file = make ? v.substr(2) : v;
  // A list file named like an option ("-L-x", "-LM--") is an option in the wrong place.
  if (!file.empty() && file[0] == '-') return usage_error();
  set_dependency_file(text_of(file), make);
}

void length_option(std::string_view v, std::string_view) {
  const char* rest = text_of(v);
  if (*rest >= '0' && *rest <= '9')
    go.id_length = static_cast<unsigned>(std::atoi(rest) < 0 ? 0 : std::atoi(rest));
  else
    ++go.n_without_digits;
}

void sizes_option(std::string_view v, std::string_view word) {
  const char* rest = text_of(v);
  if (rest[0] == '*' || rest[0] == 'P')
    read_sizes(text_of(word), rest + 1, 2, 7);
  else
    read_sizes(text_of(word), rest, 1, 6);
}

void diagnostics_option(std::string_view v, std::string_view) {
  if (v.empty()) return;
  if (v.size() == 1 && v[0] >= '0' && v[0] <= '9') {
    alert_use_formats(v[0] - '0');
    return;
  }
  // A name beginning with '-' is an option in the wrong place, never a file to write.
  if (v[0] == '-') return usage_error();
  go.diagnostics = text_of(v);
}

// The language standard, as other compilers name it; only C99 changes a name.
void standard_option(std::string_view v, std::string_view word) {
  if (v == "c99" || v == "iso9899:1999")
    define_object("__STDC_VERSION__", 16, "199901L");
  else if (v == "c90" || v == "c89" || v == "iso9899:1990")
    undefine_name("__STDC_VERSION__");
  else
    alert_msg(MSG_UNKNOWN_OPTION, word);
}

void rule_instead_option(std::string_view, std::string_view) { set_make_rule(RuleMode::instead_of_text); }
void rule_beside_option(std::string_view, std::string_view) { set_make_rule(RuleMode::beside_text); }
void phony_option(std::string_view, std::string_view) { set_phony_targets(); }
// "-MF -" is standard output, as in gcc; any other name beginning with '-' is an option.
void rule_file_option(std::string_view v, std::string_view) {
  if (v.size() > 1 && v[0] == '-') return usage_error();
  set_rule_file(text_of(v));
}
void target_option(std::string_view v, std::string_view) {
  if (!v.empty() && v[0] == '-') return usage_error();
  add_rule_target(text_of(v), false);
}
void quoted_target_option(std::string_view v, std::string_view) {
  if (!v.empty() && v[0] == '-') return usage_error();
  add_rule_target(text_of(v), true);
}

// -Wn[!]: the level is read strictly, a value without a number keeps the level, and '!'
// anywhere makes shown warnings fail the run.
constexpr WarnRule kWarn{.number = WarnRule::Number::strict, .bad = WarnRule::Bad::keep};

// The letters of the toolchain's own options are taken in either case; gcc's -M options and
// -std= keep gcc's letter case. The first row that matches wins, so "-std=" comes before
// "-S" and "-MMD" before "-MM".
constexpr Option kOptions[] = {
    {"-C", "-C", "keep comments", keep_comments_option, Letters::any},
    {"-D", "-Dname[=value]", "define a macro (1 without =); also -D name", define_option, Letters::any},
    {"-U", "-Uname", "remove a macro; also -U name", undefine_option, Letters::any},
    {"-I", "-Idir", "search dir for include files; also -I dir", include_option, Letters::any},
    {"-F", "-Fname", "the main input's name in __FILE__, line markers and messages", main_name_option,
     Letters::any},
    {"-L", "-L[file]", "list the included files in file; -L alone: only the list, to\nstandard output",
     list_option, Letters::any},
    {"-LM-", "-LM-file", "the list as a make rule in file", nullptr},
    {"-MMD", "-MD, -MMD", "write a make rule beside the text (output.d, or input.d)", rule_beside_option,
     Letters::exact, Takes::nothing},
    {"-MD", "", "", rule_beside_option, Letters::exact, Takes::nothing},
    {"-MM", "-M, -MM", "write a make rule instead of the text", rule_instead_option, Letters::exact,
     Takes::nothing},
    {"-M", "", "", rule_instead_option, Letters::exact, Takes::nothing},
    {"-MF", "-MF file", "the make rule's file (- is standard output)", rule_file_option},
    {"-MT", "-MT target", "a target of the rule, as written (repeatable)", target_option},
    {"-MQ", "-MQ target", "a target of the rule, quoted for make (repeatable)", quoted_target_option},
    {"-MP", "-MP", "a rule without prerequisites for every header", phony_option, Letters::exact, Takes::nothing},
    {"-N", "-Nn", "significant length of identifiers, 31 to 255", length_option, Letters::any},
    {"-std=", "-std=c99", "__STDC_VERSION__ is 199901L (-std=c90 removes it)", standard_option},
    {"-S", "-Slist, -S*list", "data sizes, or pointer sizes, for sizeof in #if", sizes_option, Letters::any},
    {"-E", "-Edigit", "configurable diagnostic layouts on (1 to 9) or off (0)", diagnostics_option, Letters::any},
    {"-E", "-Efile", "append the diagnostics to file", nullptr},
    warn_row<kWarn>(Letters::any, "warning level n; '!' makes warnings count as failure"),
};

// The rows whose value gcc users give as the next word when the option stands alone.
bool value_may_follow(const Option& row) {
  static constexpr std::string_view kTexts[] = {"-D", "-U", "-I", "-MF", "-MT", "-MQ"};
  for (std::string_view t : kTexts)
    if (row.text == t) return true;
  return false;
}

constexpr CommonOptionRow kCommonRow{LongOpt::yes, LongOpt::deferred, LongOpt::yes, LongOpt::yes, true};
}  // namespace

bool options_usage_error() { return go.usage_error; }

const char* diagnostics_file() { return go.diagnostics; }

const ProgramInfo& program_info() {
  static constexpr ProgramInfo kInfo{
      .name = "defrin",
      .usage =
          "Usage: defrin [options] [input [output]]\n"
          "       defrin @argument-file\n"
          "Preprocesses a C source file (standard input without a name, or -) and writes the text\n"
          "for the compiler to output (standard output without a second name, or -). Options and\n"
          "files may be mixed; option letters are taken in either case, except -M... and -std=.\n",
      .common = &kCommonRow,
      .table = kOptions};
  return kInfo;
}

int handle_option(const char* arg, const char* next) {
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
  std::string_view value;
  const Option* row = option_find(kOptions, arg, value);
  if (!row || !row->handler) {
    alert_msg(MSG_UNKNOWN_OPTION, arg);
    return 0;
  }
  int used = 0;
  if (value.empty() && value_may_follow(*row)) {
    // A missing word, or one that is itself an option, is never taken as the value
    // ("-MF -" is standard output).
    const bool dash = next && next[0] == '-' && !(row->handler == rule_file_option && next[1] == 0);
    if (!next || dash) {
      usage_error();
      return 0;
    }
    value = next;
    used = 1;
  }
  row->handler(value, arg);
  return used;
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
