// The driver: start-up, the main loop that turns input lines into output lines, the
// buffered output with its line markers, and the list of included files written at the
// end of every run.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "defrin/text16.h"

namespace defrin {

// The output buffer; with no output both ends are null and every unit is dropped.
struct OutBuffer {
  char* pos = nullptr;
  char* end = nullptr;
};
namespace output_detail {
extern OutBuffer g_out;
}
void out_overflow(text_char c);
inline void out_put(text_char c) {
  if (is_hidden_mark(c)) return;
  OutBuffer& o = output_detail::g_out;
  if (o.pos < o.end)
    *o.pos++ = static_cast<char>(c & 0xFF);
  else
    out_overflow(c);
}
void out_text8(const char* s, std::size_t n);
void out_str(const char* s);
void out_flush();
void write_line_marker();

// No preprocessed text is written (-L without a file).
bool output_off();
// The next output line is preceded by a line marker.
void request_marker();
// Comment text is written as the reader meets it.
bool comments_passed();

// The include set: every include file opened so far, listed at the end.
bool include_listed(const char* path);
void list_include(const std::string& path);

// Settings from the command line.
void set_keep_comments();
void set_no_output();
void set_dependency_file(const char* name, bool make_style);
// The make rule of gcc's dependency options: the targets, a colon, the input and every
// header once in the order first included, lines continued with a backslash.
enum class RuleMode { none, beside_text, instead_of_text };
void set_make_rule(RuleMode mode);        // -MD/-MMD beside the text, -M/-MM instead of it
void set_rule_file(const char* name);     // -MF ("-": standard output)
void add_rule_target(const char* name, bool quoted);  // -MT, -MQ (quoted for make)
void set_phony_targets();                 // -MP
// The rule as written to its file (for tests): targets, prerequisites, phony targets.
std::string make_rule_text(const std::vector<std::string>& targets, const std::vector<std::string>& prerequisites,
                           std::size_t first_header, bool phony);
// A file name as make reads it: spaces, tabs and '#' escaped with backslashes, '$' doubled.
std::string make_quoted(const std::string& name);
void set_main_name(const char* name);
void set_error_limit(int limit);

// Test and fuzz hooks of a run: a main input other than standard input, and includes
// refused (so arbitrary input never opens host files).
struct RunHooks {
  std::FILE* input = nullptr;
  bool no_includes = false;
};
[[noreturn]] void defrin_run(int argc, char** argv, const RunHooks& hooks = RunHooks{});
void defrin_finish(int status);  // dependency list, output flushed and closed
void defrin_reset();

}  // namespace defrin
