// Registry reads. On Windows the real registry; elsewhere a plain text stand-in named by
// QRV_REGISTRY, one value per line:  key path|value name|REG_DWORD or REG_SZ or REG_EXPAND_SZ|data
#pragma once
#include <cstdint>
#include <string>

constexpr long REG_ERROR_FILE_NOT_FOUND = 2;
constexpr long REG_ERROR_BAD_ARGUMENTS = 160;
constexpr long REG_ERROR_MORE_DATA = 234;

// Keys are under HKEY_LOCAL_MACHINE. Results: 0 on success, else a Windows error code.
long registry_read_dword(const char* key, const char* name, std::uint32_t& out);
long registry_read_string(const char* key, const char* name, std::string& out);

inline constexpr const char* kProductKey = "Software\\ZELTRIX Software\\VOLC\\qest\\9.60";
inline constexpr const char* kPatchKey = "Software\\ZELTRIX Software\\VOLC\\qest\\9.60\\PL1";
