// Operations on 16-bit text, and the one allocation routine of the preprocessor.
#include "defrin/text16.h"

#include <cstdlib>
#include <cstring>

#include "common/alert.h"
#include "common/msgno.h"

namespace defrin {

// Measures, copies, compares, searches and converts runs of 16-bit units that end at a 0 unit. The
// duplicating routines get their blocks from pp_alloc, sized in bytes with one unit more than the
// text for the terminator, and such a block is released with tc_free.
std::size_t tc_len(const text_char* s) {
  const text_char* p = s;
  while (*p) ++p;
  return std::size_t(p - s);
}
text_char* tc_copy(text_char* dst, const text_char* src) {
  text_char* d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}
int tc_cmp(const text_char* a, const text_char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (*a == 0) return 0;
  }
}
text_char* tc_dup_n(const text_char* s, std::size_t n) {
  auto* d = static_cast<text_char*>(pp_alloc((n + 1) * sizeof(text_char)));
  std::memcpy(d, s, n * sizeof(text_char));
  d[n] = 0;
  return d;
}
text_char* tc_dup(const text_char* s) { return tc_dup_n(s, tc_len(s)); }
int tc_cmp8(const text_char* a, const char* b) {
  for (;; ++a, ++b) {
    // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9; where char is signed it
    // would otherwise widen to 0xFFE9 and compare unequal.
    text_char bc = static_cast<unsigned char>(*b);
    if (*a != bc) return *a < bc ? -1 : 1;
    if (*a == 0) return 0;
  }
}
const text_char* tc_chr(const text_char* s, text_char c) {
  for (; *s; ++s)
    if (*s == c) return s;
  return nullptr;
}
const text_char* tc_rchr(const text_char* s, text_char c) {
  const text_char* r = nullptr;
  for (; *s; ++s)
    if (*s == c) r = s;
  return r;
}
text_char* tc_from8(const char* s) {
  std::size_t n = std::strlen(s);
  auto* d = static_cast<text_char*>(pp_alloc((n + 1) * sizeof(text_char)));
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(s[i]);
  d[n] = 0;
  return d;
}
std::string tc_to8(const text_char* s) {
  std::string r;
  if (!s) return r;
  for (; *s; ++s) r.push_back(static_cast<char>(*s & 0xFF));
  return r;
}
std::int32_t tc_atoi(const text_char* s) {
  // Unsigned arithmetic lets a long run of digits wrap instead of overflowing; 4294967295 comes
  // back as -1.
  std::uint32_t v = 0;
  for (; is_digit7(*s); ++s) v = v * 10 + (*s - '0');
  return static_cast<std::int32_t>(v);
}
void tc_free(const text_char* s) { std::free(const_cast<text_char*>(s)); }

void* pp_alloc(std::size_t size) {
  // malloc(0) may return null, which would look like exhaustion, so an empty request asks for one
  // byte.
  void* p = std::malloc(size ? size : 1);
  if (!p) {
    alert_fatal(MSG_NO_TABLE_MEMORY, static_cast<unsigned>(size));
  }
  return p;
}

}  // namespace defrin
