// Text inside the preprocessor: 16-bit units whose values from 0x7F1C upward are marks that
// the macro machinery puts into stored and pushed text, so no source byte can be taken for
// a mark. The string operations here work on 0-terminated runs of such units.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace defrin {

using text_char = std::uint16_t;

constexpr text_char MARK_STRINGIZE = 0x7F1C;
constexpr text_char MARK_NOEXPAND = 0x7F1D;
constexpr text_char MARK_PASTE = 0x7F1E;
constexpr text_char MARK_SEPARATOR = 0x7F1F;
constexpr text_char MARK_PARAM = 0x7F7F;  // + parameter number 0..32
inline bool is_param_mark(text_char c) { return c >= MARK_PARAM && c <= MARK_PARAM + 32; }
// The marks that never reach the output.
inline bool is_hidden_mark(text_char c) { return c >= MARK_NOEXPAND && c <= MARK_SEPARATOR; }

// The host's digit and letter tests, counting only values below 128.
inline bool is_digit7(text_char c) { return c >= '0' && c <= '9'; }
inline bool is_alnum7(text_char c) {
  return c < 128 && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

std::size_t tc_len(const text_char* s);
text_char* tc_copy(text_char* dst, const text_char* src);
// 0 when equal, else -1 or 1 by the first differing unit, compared as unsigned.
int tc_cmp(const text_char* a, const text_char* b);
text_char* tc_dup(const text_char* s);
text_char* tc_dup_n(const text_char* s, std::size_t n);
int tc_cmp8(const text_char* a, const char* b);
const text_char* tc_chr(const text_char* s, text_char c);
const text_char* tc_rchr(const text_char* s, text_char c);
text_char* tc_from8(const char* s);      // heap copy, bytes widened
std::string tc_to8(const text_char* s);  // low bytes
std::int32_t tc_atoi(const text_char* s);
void tc_free(const text_char* s);

// Every block the preprocessor allocates for itself; exhaustion raises 294, which is fatal.
void* pp_alloc(std::size_t size);

}  // namespace defrin
