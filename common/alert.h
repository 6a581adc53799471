// Numbered diagnostics: catalogue lookup by language, suppression and warning level,
// the plain and configured layouts, counting, the error limit and the run's verdict.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "common/format.h"
#include "common/msgno.h"

enum AlertKind : int { ALERT_NONE = 0, ALERT_FATAL = 1, ALERT_MESSAGE = 2, ALERT_ERROR = 3, ALERT_WARNING = 4, ALERT_SUPPRESSED = 5 };

int alert_msg_v(unsigned number, std::span<const FmtArg> args);
[[noreturn]] void alert_fatal_v(unsigned number, std::span<const FmtArg> args);
int alert_text_v(unsigned number, std::string_view kind, std::string_view format, std::span<const FmtArg> args);
void alert_printf_v(std::string_view format, std::span<const FmtArg> args);

// Report a catalogued message: 1 shown, 0 suppressed.
template <class... A>
int alert_msg(unsigned number, const A&... args) {
  const FmtArg a[sizeof...(A) + 1] = {fmt_arg(args)..., FmtArg{}};
  return alert_msg_v(number, std::span<const FmtArg>(a, sizeof...(A)));
}
// Report a catalogued message and end the run through program_exit(1), whatever kind the
// catalogue gives the number: the one way out after a failure the program cannot go past.
template <class... A>
[[noreturn]] void alert_fatal(unsigned number, const A&... args) {
  const FmtArg a[sizeof...(A) + 1] = {fmt_arg(args)..., FmtArg{}};
  alert_fatal_v(number, std::span<const FmtArg>(a, sizeof...(A)));
}
// Report a message whose text the caller gives; kind as text ("F", "E", "M", "-2", ...).
template <class... A>
int alert_text(unsigned number, std::string_view kind, std::string_view format, const A&... args) {
  const FmtArg a[sizeof...(A) + 1] = {fmt_arg(args)..., FmtArg{}};
  return alert_text_v(number, kind, format, std::span<const FmtArg>(a, sizeof...(A)));
}
// One formatted line on the diagnostic channel: no number, no kind, no counting.
template <class... A>
void alert_printf(std::string_view format, const A&... args) {
  const FmtArg a[sizeof...(A) + 1] = {fmt_arg(args)..., FmtArg{}};
  alert_printf_v(format, std::span<const FmtArg>(a, sizeof...(A)));
}

// Position providers, read when a message is composed; any may be null.
void alert_position(const char* file, const unsigned* line, const char* const* line_start,
                    const char* const* read_pos);
// The preprocessor's providers: its texts are 16-bit units whose low bytes form the name,
// and the current file name changes as streams are pushed and popped.
void alert_position16(const std::uint16_t* const* file, const unsigned* line,
                      const std::uint16_t* const* line_start, const std::uint16_t* const* read_pos);
// The preprocessor's caret display: the hook echoes the current source line (or nothing).
void alert_caret(void (*echo_source_line)());

int alert_set_limit(int limit);
int alert_set_level(int level);
void alert_set_formats(const char* error_layout, const char* warning_layout, const char* message_layout);
void alert_use_formats(int flag);
void alert_warnings_fail(int flag);
int alert_failed();
int alert_catalogue(const char* path);
void alert_disable(const char* list);
void alert_before(void (*hook)());
// Diagnostics go to this stream instead of standard error (null: standard error again);
// alert_output() is where they go now, for text that belongs with them (a source line).
void alert_set_output(std::FILE* f);
std::FILE* alert_output();

// The component word of the running program (%a and the banner): "romform", "preprocessor", ...
void alert_set_component(const char* word);
const char* alert_component();

unsigned alert_error_count();
unsigned alert_warning_count();

// Kind of a number in the primary catalogue (ALERT_NONE when absent); used by tests and tools.
int alert_kind_of(unsigned number);
