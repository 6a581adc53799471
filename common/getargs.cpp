// Argument words from standard input. On a terminal one line is read after a prompt, and
// a line ending in a backslash asks for another; from a file or a pipe every line is read
// and line ends are white space. Quotes group words; a quote inside a word opens a group.
#include "common/getargs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/alert.h"
#include "common/alloc.h"
#include "common/osdep.h"

int getargs_argc = 0;

namespace {

constexpr std::size_t kLineSize = 8192;
constexpr std::size_t kArgMax = 255;
constexpr std::size_t kSlotStep = 100;

struct Reader {
  const char* prompt = "";
  char* line = nullptr;  // allocated on first use and kept
  std::size_t pos = 0;
  bool interactive = false;
};
Reader r;

bool at_continuation() {
  const char* p = r.line + r.pos;
  return p[0] == '\\' && (p[1] == 0 || p[1] == '\n' || p[1] == '\r');
}

// Reads the next physical line; false at end of input.
bool read_line() {
  if (r.interactive) {
    std::fprintf(stderr, "%s> ", r.prompt);
    std::fflush(stderr);
  }
  r.pos = 0;
  if (!std::fgets(r.line, int(kLineSize), stdin)) {
    r.line[0] = 0;
    return false;
  }
  if (std::strlen(r.line) >= kLineSize - 1) alert_msg(MSG_ARG_LINE_TOO_LONG);
  return true;
}

char peek() {
  while (at_continuation())
    if (!read_line()) return 0;
  char c = r.line[r.pos];
  if (c == 0 && !r.interactive) {
    int n = std::getc(stdin);
    if (n == EOF) return 0;
    std::ungetc(n, stdin);
    return char(n);
  }
  return c;
}

char next() {
  if (at_continuation() || (!r.interactive && r.line[r.pos] == 0)) {
    if (!read_line()) return 0;
    while (at_continuation())
      if (!read_line()) return 0;
  }
  char c = r.line[r.pos];
  if (c) ++r.pos;
  return c;
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char* copy_text(const char* s, std::size_t n) {
  auto* t = static_cast<char*>(alloc_mem(n + 1));
  std::memcpy(t, s, n);
  return t;
}

}  // namespace

char** getargs(const char* prompt) {
  r.prompt = prompt ? prompt : "";
  if (!r.line) r.line = static_cast<char*>(alloc_mem(kLineSize));
  r.interactive = host_stdin_is_terminal();
  std::strcpy(r.line, "\\");  // as if a continuation had just been met
  r.pos = 0;

  std::size_t slots = kSlotStep, count = 1;
  auto** argv = static_cast<char**>(alloc_mem(sizeof(char*) * slots));
  argv[0] = copy_text("", 0);
  char arg[kArgMax + 1];
  while (peek() != 0) {
    if (count + 1 >= slots) {
      auto** grown = static_cast<char**>(alloc_mem(sizeof(char*) * (slots + kSlotStep)));
      std::memcpy(grown, argv, sizeof(char*) * count);
      std::free(argv);
      argv = grown;
      slots += kSlotStep;
    }
    char c = next();
    while (is_white(c)) c = next();
    if (c == 0) break;
    std::size_t n = 0;
    char quote = 0;
    bool reported = false;
    if (c == '\'' || c == '"') quote = c;
    else arg[n++] = c;
    for (;;) {
      c = peek();
      if (c == 0) break;
      if (!quote && is_white(c)) break;
      if (n >= kArgMax) {
        // The argument keeps its first 255 characters; the rest of the word is dropped.
        if (!reported) alert_msg(MSG_ARG_TOO_LONG, 0);
        reported = true;
      } else if (quote && c == quote) {
        quote = 0;
      } else if (!quote && (c == '\'' || c == '"')) {
        quote = c;
      } else {
        arg[n++] = c;
      }
      next();
    }
    argv[count++] = copy_text(arg, n);
  }
  auto** result = static_cast<char**>(alloc_mem(sizeof(char*) * (count + 1)));
  std::memcpy(result, argv, sizeof(char*) * count);
  std::free(argv);
  getargs_argc = int(count);
  return result;
}

void getargs_free(char** argv) {
  if (!argv) return;
  for (char** p = argv; *p; ++p) std::free(*p);
  std::free(argv);
}

void getargs_reset_for_tests() {
  std::free(r.line);
  r = Reader{};
}
