// The librarian's modules and the state they share: the run's options (arg), messages,
// module selection and scrambling (misc), module indexing (obj), the old and the new
// library (io), and the five keys (replace, delete, extract, list).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/alert.h"
#include "common/outfile.h"
#include "common/program.h"

namespace arcat {

// Exit statuses.
enum Status : int {
  kStatusOk = 0,
  kStatusNotFound = 1,    // at least one "no such module" (or an unsafe name refused by x)
  kStatusCantOpen = 2,
  kStatusSeek = 3,
  kStatusInterrupt = 4,
  kStatusDeleteMissing = 5,
  kStatusFatal = 6,       // usage, format, write and memory errors
};

enum Key : int { kReplace = 0, kDelete = 1, kExtract = 2, kModules = 3, kSymbols = 4 };

// Limits of the library format and of the working buffers.
inline constexpr std::size_t kMaxModuleNames = 255;   // names that take part in matching
inline constexpr std::size_t kMaxSymbols = 8000;      // indexed symbols per module
inline constexpr std::size_t kMaxNameLength = 499;    // module name read back from a library
inline constexpr std::size_t kMaxSymbolLength = 511;  // symbol name read back from a library
inline constexpr std::size_t kBlock = 512;            // copy block
inline constexpr std::uint32_t kMax16 = 0xFFFF;

// Symbol types of the index and their letters.
inline constexpr std::uint8_t kDefined = 0, kCommon = 2, kUndefined = 6;
inline char type_letter(unsigned type) { return type <= 6 ? "D?C???U"[type] : '?'; }

struct ModuleName {
  std::string name;
  bool found = false;
  std::uint32_t size = 0;  // key r: the size indexed for this name
};

struct Options {
  bool warnings_off = false;
  bool quiet = false;
  std::uint16_t width = 80;
  Key key = kModules;
  bool want_defined = false, want_undefined = false;
  bool has_symbol = false;
  std::string symbol;
  std::string library;
  std::vector<ModuleName> names;
};

struct Symbol {
  std::string name;
  std::uint8_t type = 0;
};

// --- arg ---
// Parses the command line (after getargs, when there were no arguments) into the run's
// options; usage errors end the run.
void arg_parse(int argc, char** argv);
Options& options();
// The whole run: start-up, the key's action; returns the exit status.
int arcat_run(int argc, char** argv);
// The run after start-up: options, the library, the key's action.
int arcat_execute(int argc, char** argv);

// --- misc ---
// Fixed texts on the diagnostic channel; every fatal one ends the run with its status.
template <class... A>
[[noreturn]] void fatal(int status, std::string_view format, const A&... args) {
  alert_printf(format, args...);
  program_exit(status);
}
[[noreturn]] void bad_format(std::string_view file, std::string_view what);
// A read that failed (not one that met the end of the file), with the system's reason.
[[noreturn]] void read_error(std::string_view file, int err);
// "Can't open" a file, with the reason when it is a directory (errno in err).
[[noreturn]] void cant_open(const std::string& name, int err);
template <class... A>
void warning(std::string_view format, const A&... args) {
  if (options().warnings_off || options().quiet) return;
  std::string f(format);
  f += " (warning)";
  alert_printf(f, args...);
}
void no_such_module(const std::string& name);
unsigned no_such_count();
// Marks and answers whether a stored module name is selected by the command line.
// Returns the index of the matching name, or -1; with no names every module matches (-2).
long module_select(std::string_view stored);
inline bool selected(long m) { return m != -1; }
bool ends_with_nocase(std::string_view s, std::string_view suffix);
// A stored name that must not be written: absolute, or holding a ".." component.
bool unsafe_extract_name(std::string_view name);

// Scrambling of p-code libraries: everything after the first newline of a module.
class Scrambler {
 public:
  explicit Scrambler(bool active) : active_(active) {}
  void apply(std::uint8_t* p, std::size_t n);

 private:
  bool active_;
  bool past_newline_ = false;
  std::uint32_t count_ = 0;
};

// Catches SIGINT and SIGTERM (unless ignored at start): the handler removes the temporary
// file and ends the run with status 4.
void signals_catch();
// From the moment the new library goes in place the run completes: an interrupt then
// could no longer leave the old library, so it is not taken any more.
void signals_hold();
// Between these an interrupt is kept and taken when resumed (while a temporary is made).
void signals_defer();
void signals_resume();
// Closes and removes whatever the run has open; program_exit calls it.
void arcat_cleanup();
void arcat_reset_for_tests();

// --- obj ---
// Indexes a module file (object module, or p-code module when its name ends in ".p1"):
// fills `symbols` in the order found and returns the module size.
std::uint32_t module_scan(const std::string& path, std::vector<Symbol>& symbols);
void obj_reset();

// --- io ---
struct Entry {
  std::uint16_t sym_size = 0, sym_count = 0;
  std::uint32_t size = 0, time = 0;
  std::string name;
};

// Opens the library for the key; answers whether it exists (only r may create one).
bool library_open(const std::string& name, Key key);
bool library_exists();
bool library_pcode();
std::uint32_t run_time();
void set_run_time_for_tests(std::uint32_t t);
// Opens the data handle, positioned at the module data.
void library_open_data();
// Both handles back to the first entry and to the start of the module data.
void library_rewind();

// What an action may do with the entry being visited.
class Visit {
 public:
  const Entry& entry;
  // The next symbol of the entry's list; false after the last.
  bool next_symbol(Symbol& s);
  // Copies the entry unchanged (fixed part, name, symbol list) to the new directory.
  void copy_entry();
  // Copies the module's contents from the data handle to `out` (the new library when null).
  void copy_contents(OutFile* out = nullptr);

  explicit Visit(const Entry& e) : entry(e) {}
  std::uint32_t sym_read = 0;     // bytes of the symbol list consumed
  std::uint16_t syms_seen = 0;
  bool contents_done = false;
};
template <class F>
void library_walk(F&& action);
void library_walk_fn(void (*action)(Visit&, void*), void* ctx);

// The new library, through the common output file (beside the library, renamed over it).
void out_create();
void out_write(const void* p, std::size_t n);
void out_new_entry(const std::string& name, std::uint32_t size, const std::vector<Symbol>& symbols);
// Copies a module file's first `size` bytes, scrambled for p-code libraries.
void out_copy_file(const std::string& path, std::uint32_t size);
// Key x: a module's file, through the common output file; finishing puts it in place.
OutFile& extract_begin(const std::string& name);
void extract_finish();
// Writes the header and puts the new library in place of the old one.
void library_finish();
void io_close_all();
// Test hook: writes fail once this many more bytes have been written (0: never).
void io_fail_writes_after_for_tests(std::uint64_t bytes);
void io_reset();

template <class F>
void library_walk(F&& action) {
  using Fn = std::remove_reference_t<F>;
  library_walk_fn([](Visit& v, void* ctx) { (*static_cast<Fn*>(ctx))(v); }, &action);
}

// --- keys ---
int key_replace();
int key_delete();
int key_extract();
int key_modules();
int key_symbols();
// Symbol columns of the s listing for a page width.
int symbol_columns(std::uint16_t width);

}  // namespace arcat
