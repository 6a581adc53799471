// Host services: paths, the installation directory and language, temporary files that
// vanish at exit, the letter-case check of file names, and the few
// texts of the C run-time library that differ between hosts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
inline constexpr char kPathSep = '\\';
#else
inline constexpr char kPathSep = '/';
#endif
inline bool is_path_sep(char c) { return c == '/' || c == '\\'; }

// Joins with the host separator; one trailing separator of dir and one leading of name are
// dropped. An empty directory gives nullopt.
std::optional<std::string> path_join(std::string_view dir, std::string_view name);
bool path_is_absolute(std::string_view path);
// Everything after the last '/' or '\'.
std::string_view path_last_component(std::string_view path);
// Everything before the last '/' or '\' (empty when there is none).
std::string_view path_directory(std::string_view path);

// Subdirectory index: 0 the installation itself, 1 bin, 2 lib, 3 help, 4 include, 5 dat.
std::optional<std::string> install_dir(int index);
std::optional<std::string> install_path(int index, std::string_view file);
const char* language_code(std::uint32_t id);
// The language identifier from the registry; when it cannot be read, from the locale.
std::uint32_t language_setting();
// The language identifier of the locale (LC_ALL, LC_MESSAGES, LANG): 7 for "de", 12 for
// "fr", 9 for anything else or nothing set.
std::uint32_t language_from_locale();
// The full path of the running program, from the operating system.
std::optional<std::string> program_path();

// A fresh temporary file, already created exclusively with owner-only permission, in
// TEMP, TMP, TMPDIR or ".". It is removed at exit (and by temp_files_remove_all).
std::optional<std::string> temp_file_name();
// The same in a given directory (beside a file that is to be replaced by renaming), and
// opened for writing and reading ("w+", binary or text), so that no other process can put
// anything under the name between its creation and its opening. Null with errno set.
std::FILE* temp_file_open_in(std::string_view dir, bool binary, std::string& name);
// A temporary that has been renamed into place, or must be kept, is no longer removed at exit.
void temp_file_forget(const std::string& path);
// Removes every temporary file handed out so far; safe to call from a signal handler.
void temp_files_remove_all();
// Test hook: called just after each temporary is created, where a signal may land.
void temp_file_set_create_hook_for_tests(void (*hook)());

// True when the file exists and its last component is spelled exactly as stored.
bool find_file(const char* path);

// The same texts on every host.
std::string host_error_text(int err);                // as strerror
// The same in the language of a catalogue ("en", "de", "fr"; any other gives English).
std::string host_error_text(int err, std::string_view language);
std::string host_ctime(std::time_t t);               // "Wed Jun 30 21:49:08 1993\n"
std::string host_asctime(const std::tm& tm);        // the same text for calendar fields
bool host_stdin_is_terminal();
// Bytes of an already open stream pass unchanged (Windows opens the standard streams in text mode).
void host_binary_mode(std::FILE* f);
