// Registry reads. Windows uses the real registry; elsewhere a text file named by
// QRV_REGISTRY stands in for HKEY_LOCAL_MACHINE, one value per line:
//   key path|value name|type|data
// with type REG_DWORD (decimal or 0x hex), REG_SZ or REG_EXPAND_SZ (%NAME% expanded from
// the environment). Key paths may start with "HKLM\" or "HKEY_LOCAL_MACHINE\" and are
// compared without regard to case, as are value names. '#' starts a comment line.
#include "common/registry.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#endif

namespace {

constexpr std::size_t kStringMax = 2048;
constexpr std::size_t kExpandMax = 4100;

#ifndef _WIN32
enum class Type { dword, sz, expand_sz, other };
struct Value {
  Type type;
  std::string data;
};

// Key paths and value names: letter case ignored, and '/' taken as '\\'.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] == '/' ? '\\' : a[i], y = b[i] == '/' ? '\\' : b[i];
    if (text::lower(x) != text::lower(y)) return false;
  }
  return true;
}

std::string_view strip_root(std::string_view key) {
  for (std::string_view root : {"HKLM\\", "HKEY_LOCAL_MACHINE\\"})
    if (key.size() >= root.size() && iequal(key.substr(0, root.size()), root)) return key.substr(root.size());
  return key;
}

// 0 with the value, or the error code a missing key or value gives.
long find_value(const char* key, const char* name, Value& out) {
  const char* file = std::getenv("QRV_REGISTRY");
  if (!file || !*file) return REG_ERROR_FILE_NOT_FOUND;
  std::FILE* f = std::fopen(file, "r");
  if (!f) return REG_ERROR_FILE_NOT_FOUND;
  char line[8192];
  long result = REG_ERROR_FILE_NOT_FOUND;
  while (std::fgets(line, sizeof line, f)) {
    std::string_view l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
    if (l.empty() || l[0] == '#') continue;
    std::size_t a = l.find('|');
    if (a == std::string_view::npos) continue;
    std::size_t b = l.find('|', a + 1);
    if (b == std::string_view::npos) continue;
    std::size_t c = l.find('|', b + 1);
    if (c == std::string_view::npos) continue;
    if (!iequal(strip_root(l.substr(0, a)), strip_root(key))) continue;
    if (!iequal(l.substr(a + 1, b - a - 1), name)) continue;
    std::string_view type = l.substr(b + 1, c - b - 1);
    out.type = type == "REG_DWORD" ? Type::dword : type == "REG_SZ" ? Type::sz
               : type == "REG_EXPAND_SZ" ? Type::expand_sz : Type::other;
    out.data = std::string(l.substr(c + 1));
    result = 0;  // a later line for the same value wins
  }
  std::fclose(f);
  return result;
}

// %NAME% references replaced from the environment; an unknown name stays as written.
std::optional<std::string> expand_environment(const std::string& s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      std::size_t j = s.find('%', i + 1);
      if (j != std::string::npos && j > i + 1) {
        std::string var = s.substr(i + 1, j - i - 1);
        if (const char* v = std::getenv(var.c_str())) {
          r += v;
          i = j;
          continue;
        }
      }
    }
    r.push_back(s[i]);
    if (r.size() + 1 > kExpandMax) return std::nullopt;
  }
  if (r.empty() || r.size() + 1 > kExpandMax) return std::nullopt;
  return r;
}
#endif

}  // namespace

#ifdef _WIN32
long registry_read_dword(const char* key, const char* name, std::uint32_t& out) {
  HKEY h;
  long rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD type = 0, value = 0, size = sizeof value;
  rc = RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_DWORD) return REG_ERROR_BAD_ARGUMENTS;
  out = value;
  return 0;
}

long registry_read_string(const char* key, const char* name, std::string& out) {
  HKEY h;
  long rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h);
  if (rc != ERROR_SUCCESS) return rc;
  char buf[kStringMax] = {};
  DWORD type = 0, size = sizeof buf - 1;
  rc = RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS) return rc;
  if (type == REG_EXPAND_SZ) {
    char exp[kExpandMax];
    DWORD n = ExpandEnvironmentStringsA(buf, exp, DWORD(kExpandMax));
    if (n == 0 || n > kExpandMax) return REG_ERROR_MORE_DATA;
    out = exp;
    return 0;
  }
  if (type != REG_SZ) return REG_ERROR_BAD_ARGUMENTS;
  out = buf;
  return 0;
}
#else
long registry_read_dword(const char* key, const char* name, std::uint32_t& out) {
  Value v;
  if (long rc = find_value(key, name, v)) return rc;
  if (v.type != Type::dword) return REG_ERROR_BAD_ARGUMENTS;
  char* end = nullptr;
  unsigned long n = std::strtoul(v.data.c_str(), &end, 0);
  if (end == v.data.c_str()) return REG_ERROR_BAD_ARGUMENTS;
  out = std::uint32_t(n);
  return 0;
}

long registry_read_string(const char* key, const char* name, std::string& out) {
  Value v;
  if (long rc = find_value(key, name, v)) return rc;
  if (v.data.size() + 1 > kStringMax) v.data.resize(kStringMax - 1);
  if (v.type == Type::expand_sz) {
    auto e = expand_environment(v.data);
    if (!e) return REG_ERROR_MORE_DATA;
    out = *e;
    return 0;
  }
  if (v.type != Type::sz) return REG_ERROR_BAD_ARGUMENTS;
  out = v.data;
  return 0;
}
#endif
