// Host services: paths, installation directory, temporary files removed at exit, the
// letter-case check of file names and host-independent C library texts.
#include "common/osdep.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/registry.h"
#include "common/text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Temporary names live in a list of C strings so that the removal can run in a signal handler.
// Entries are only ever added at the head. A name is seen by the removal once its first
// character is set, which is written last; a forgotten entry (an empty name) takes a later
// name that fits, so a run that makes many temporaries keeps a short list.
struct TempName {
  TempName* next;
  std::size_t room;  // characters that path holds, the terminating 0 included
  char path[1];
};
TempName* g_temps = nullptr;
bool g_atexit = false;
unsigned g_temp_counter = 0;
void (*g_create_hook)() = nullptr;

void remove_at_exit() { temp_files_remove_all(); }

// An entry that can take a name of `size` characters, still empty; null without memory.
TempName* temp_entry(std::size_t size) {
  for (TempName* t = g_temps; t; t = t->next)
    if (!t->path[0] && t->room > size) return t;
  auto* t = static_cast<TempName*>(std::malloc(sizeof(TempName) + size));
  if (!t) return nullptr;
  t->room = size + 1;
  t->path[0] = 0;
  t->next = g_temps;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_temps = t;
  if (!g_atexit) {
    g_atexit = true;
    std::atexit(remove_at_exit);
  }
  return t;
}

#ifndef _WIN32
// Every signal that can be held waits while a temporary is created and listed, and is taken
// when it is let go: a handler that removes the temporaries then finds the new one listed,
// and never a listed name that belongs to another file.
class SignalsHeld {
  sigset_t before_;
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before_);
  }
  ~SignalsHeld() {
    const int e = errno;
    sigprocmask(SIG_SETMASK, &before_, nullptr);
    errno = e;
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};
#endif

// Lists `name` in `t` for removal and then creates it exclusively, so that no moment passes in
// which the file exists unlisted; when the create fails the name is taken off again (the file
// under it, if any, is not ours). The descriptor, or -1 with errno set.
int create_listed(TempName* t, const std::string& name, bool binary) {
#ifndef _WIN32
  SignalsHeld held;
#endif
  std::memcpy(t->path + 1, name.c_str() + 1, name.size());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t->path[0] = name[0];
#ifdef _WIN32
  int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | (binary ? _O_BINARY : _O_TEXT), _S_IREAD | _S_IWRITE);
#else
  (void)binary;
  int fd = open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    t->path[0] = 0;
    return -1;
  }
  if (g_create_hook) g_create_hook();
  return fd;
}

const char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
// Exactly `digits` base-32 digits of v (its low 5 * digits bits).
void append_base32(std::string& s, unsigned long v, int digits) {
  for (int i = digits - 1; i >= 0; --i) s.push_back(kDigits[(v >> (5 * i)) & 31]);
}

// Creates a fresh file exclusively in `dir` with owner-only permission, listed for removal;
// -1 when no name can be had (errno tells why). The descriptor stays open.
int create_temp(std::string dir, bool binary, std::string& name) {
  if (dir.empty()) dir = ".";
  char last = dir.back();
  if (!is_path_sep(last) && last != ':') dir.push_back(kPathSep);
#ifdef _WIN32
  unsigned long pid = static_cast<unsigned long>(_getpid());
#else
  unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // "v", seven digits of the process id, four of a counter, ".tmp": 16 characters.
    name = dir + "v";
    append_base32(name, pid, 7);
    append_base32(name, ++g_temp_counter + unsigned(attempt) * 7919u, 4);
    name += ".tmp";
    TempName* t = temp_entry(name.size());
    if (!t) {
      errno = ENOMEM;
      return -1;
    }
    int fd = create_listed(t, name, binary);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  return -1;
}

std::optional<std::string> make_temp(std::string dir) {
  std::string name;
  int fd = create_temp(std::move(dir), true, name);
  // Without a name the caller's own open reports why, with the last name tried.
  if (fd >= 0) {
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
  }
  return name;
}

}  // namespace

std::optional<std::string> path_join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::nullopt;
  if (is_path_sep(dir.back())) dir.remove_suffix(1);
  if (!name.empty() && is_path_sep(name.front())) name.remove_prefix(1);
  std::string r(dir);
  r.push_back(kPathSep);
  r.append(name);
  return r;
}

bool path_is_absolute(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':') return true;
  if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') return true;
#ifndef _WIN32
  if (!p.empty() && p[0] == '/') return true;
#endif
  return false;
}

std::string_view path_last_component(std::string_view p) {
  std::size_t i = p.find_last_of("/\\");
  return i == std::string_view::npos ? p : p.substr(i + 1);
}

std::string_view path_directory(std::string_view p) {
  std::size_t i = p.find_last_of("/\\");
  return i == std::string_view::npos ? std::string_view() : p.substr(0, i);
}

std::optional<std::string> program_path() {
#ifdef _WIN32
  char buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, buf, DWORD(sizeof buf));
  if (n == 0 || n >= sizeof buf) return std::nullopt;
  return std::string(buf, n);
#else
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || std::size_t(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, std::size_t(n));
#endif
}

std::optional<std::string> install_dir(int index) {
  static constexpr const char* kSub[] = {"", "bin", "lib", "help", "include", "dat"};
  if (index < 0 || index > 5) return std::nullopt;
  std::string dir;
  if (registry_read_string(kPatchKey, "instdir", dir) != 0 || dir.empty()) {
    auto exe = program_path();
    if (!exe) return std::nullopt;
    std::string_view d = path_directory(*exe);
    if (d.empty() && exe->find_first_of("/\\") == std::string::npos) return std::nullopt;
    if (!text::iequal(path_last_component(d), "bin")) return std::nullopt;
    std::size_t cut = d.find_last_of("/\\");
    if (cut == std::string_view::npos) return std::nullopt;
    dir = std::string(d.substr(0, cut));
    if (dir.empty()) dir = std::string(1, kPathSep);  // the program runs as /bin/tool
  }
  if (index == 0) return dir;
  return path_join(dir, kSub[index]);
}

std::optional<std::string> install_path(int index, std::string_view file) {
  if (path_is_absolute(file)) return std::string(file);
  auto dir = install_dir(index);
  if (!dir) return std::nullopt;
  return path_join(*dir, file);
}

const char* language_code(std::uint32_t id) {
  struct Lang { std::uint32_t id; const char* names; const char* code; };
  static constexpr Lang kLanguages[] = {
      {7, "German;Deutsch", "de"}, {9, "English", "en"}, {12, "French;Fran\xe7" "ais", "fr"}, {255, "English", "en"}};
  for (const Lang& l : kLanguages)
    if (l.id == id) return l.code;
  return "en";
}

std::uint32_t language_setting() {
  std::uint32_t id = 0;
  if (registry_read_dword(kProductKey, "language", id) == 0) return id;
  return language_from_locale();
}

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty names the locale, as
// the C library chooses the language of its messages; its language part selects.
std::uint32_t language_from_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string_view lang(v);
    lang = lang.substr(0, lang.find_first_of("_.@"));
    if (text::iequal(lang, "de")) return 7;
    if (text::iequal(lang, "fr")) return 12;
    return 9;
  }
  return 9;
}

std::optional<std::string> temp_file_name() {
  const char* dir = std::getenv("TEMP");
  if (!dir) dir = std::getenv("TMP");
  if (!dir) dir = std::getenv("TMPDIR");
  return make_temp(dir ? dir : "");
}


std::FILE* temp_file_open_in(std::string_view dir, bool binary, std::string& name) {
  int fd = create_temp(std::string(dir), binary, name);
  if (fd < 0) return nullptr;
#ifdef _WIN32
  std::FILE* f = _fdopen(fd, binary ? "w+b" : "w+t");
  if (!f) _close(fd);
#else
  std::FILE* f = fdopen(fd, "w+");
  if (!f) close(fd);
#endif
  if (!f) {
    int e = errno;
    std::remove(name.c_str());
    temp_file_forget(name);
    errno = e;
  }
  return f;
}

void temp_file_set_create_hook_for_tests(void (*hook)()) { g_create_hook = hook; }

// The entry stays in the list with an empty name, so that a signal handler walking the list
// at the same moment never meets freed memory.
void temp_file_forget(const std::string& path) {
  for (TempName* t = g_temps; t; t = t->next)
    if (t->path[0] && path == t->path) t->path[0] = 0;
}

void temp_files_remove_all() {
  for (TempName* t = g_temps; t; t = t->next) {
    if (!t->path[0]) continue;
#ifdef _WIN32
    _unlink(t->path);
#else
    unlink(t->path);
#endif
  }
}

bool find_file(const char* path) {
  if (!path || !*path) return false;
  std::string_view p(path);
  std::string_view last = path_last_component(p);
  if (last.empty()) return false;
#ifdef _WIN32
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(path, &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return last == fd.cFileName;
#else
  std::string dir(path_directory(p));
  if (dir.empty()) dir = (p.size() > last.size()) ? std::string(1, p[0]) : ".";
  for (char& c : dir)
    if (c == '\\') c = '/';
  // A directory's names are read once and kept while its modification time stays the same,
  // so that many includes from one large directory do not read it again each time.
  struct Listing {
    struct timespec mtime {};
    std::unordered_set<std::string> names;
  };
  static std::unordered_map<std::string, Listing> listings;
  struct stat ds;
  if (stat(dir.c_str(), &ds) != 0) return false;
  auto found = listings.find(dir);
  if (found == listings.end() || found->second.mtime.tv_sec != ds.st_mtim.tv_sec ||
      found->second.mtime.tv_nsec != ds.st_mtim.tv_nsec) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    Listing fresh;
    fresh.mtime = ds.st_mtim;
    while (dirent* e = readdir(d)) fresh.names.emplace(e->d_name);
    closedir(d);
    found = listings.insert_or_assign(dir, std::move(fresh)).first;
  }
  if (!found->second.names.contains(std::string(last))) return false;
  std::string full = dir + "/" + std::string(last);
  struct stat st;
  return stat(full.c_str(), &st) == 0;
#endif
}

std::string host_error_text(int err) { return host_error_text(err, "en"); }

// The texts of the C library in the languages of the catalogues, so that a German or French
// message does not carry an English reason.
std::string host_error_text(int err, std::string_view language) {
  struct Text { int err; const char* en; const char* de; const char* fr; };
  static constexpr Text kTexts[] = {
      {EPERM, "Operation not permitted", "Die Operation ist nicht erlaubt", "Opération non permise"},
      {ENOENT, "No such file or directory", "Datei oder Verzeichnis nicht gefunden", "Aucun fichier ou dossier de ce nom"},
      {EIO, "Input/output error", "Eingabe-/Ausgabefehler", "Erreur d'entrée/sortie"},
      {EBADF, "Bad file descriptor", "Ungültiger Dateideskriptor", "Mauvais descripteur de fichier"},
      {ENOMEM, "Cannot allocate memory", "Nicht genügend Hauptspeicher verfügbar", "Impossible d'allouer de la mémoire"},
      {EACCES, "Permission denied", "Keine Berechtigung", "Permission refusée"},
      {EBUSY, "Device or resource busy", "Das Gerät oder die Ressource ist belegt", "Périphérique ou ressource occupé"},
      {EEXIST, "File exists", "Die Datei existiert bereits", "Le fichier existe"},
      {EXDEV, "Invalid cross-device link", "Ungültige Verknüpfung über Gerätegrenzen hinweg", "Lien entre périphériques invalide"},
      {ENOTDIR, "Not a directory", "Ist kein Verzeichnis", "N'est pas un dossier"},
      {EISDIR, "Is a directory", "Ist ein Verzeichnis", "Est un dossier"},
      {EINVAL, "Invalid argument", "Ungültiges Argument", "Argument invalide"},
      {ENFILE, "Too many open files in system", "Zu viele offene Dateien im System", "Trop de fichiers ouverts dans le système"},
      {EMFILE, "Too many open files", "Zu viele offene Dateien", "Trop de fichiers ouverts"},
      {EFBIG, "File too large", "Die Datei ist zu groß", "Fichier trop volumineux"},
      {ENOSPC, "No space left on device", "Auf dem Gerät ist kein Speicherplatz mehr verfügbar", "Aucun espace disponible sur le périphérique"},
      {EROFS, "Read-only file system", "Das Dateisystem ist nur lesbar", "Système de fichiers accessible en lecture seulement"},
      {EPIPE, "Broken pipe", "Die Gegenstelle der Pipe ist geschlossen", "Le lecteur du tube est fermé"},
      {ENAMETOOLONG, "File name too long", "Der Dateiname ist zu lang", "Nom de fichier trop long"},
      {ENOTEMPTY, "Directory not empty", "Das Verzeichnis ist nicht leer", "Le dossier n'est pas vide"},
  };
  const int which = language == "de" ? 1 : language == "fr" ? 2 : 0;
  for (const Text& t : kTexts)
    if (t.err == err) return which == 1 ? t.de : which == 2 ? t.fr : t.en;
  const char* unknown = which == 1 ? "Unbekannter Fehler " : which == 2 ? "Erreur inconnue " : "Unknown error ";
  return unknown + std::to_string(err);
}

std::string host_ctime(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return host_asctime(tm);
}

std::string host_asctime(const std::tm& tm) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[unsigned(tm.tm_wday) % 7],
                kMonths[unsigned(tm.tm_mon) % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return buf;
}

bool host_stdin_is_terminal() {
#ifdef _WIN32
  // _isatty is true for every character device, NUL included; only a console is a terminal.
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdin)));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode) != 0;
#else
  return isatty(0) != 0;
#endif
}

void host_binary_mode(std::FILE* f) {
#ifdef _WIN32
  _setmode(_fileno(f), _O_BINARY);
#else
  (void)f;
#endif
}
