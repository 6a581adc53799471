// Number readers for option fields, in the C library's scanf styles: hex as %x reads it
// (optional sign and 0x prefix), C integers as %i and decimals as %d. Each returns false
// when no number can be read and never looks past the text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace romweave {

// Hex with optional sign and 0x prefix; a negative value is its two's complement.
bool scan_hex(std::string_view s, std::size_t pos, std::uint64_t& value, std::size_t* end = nullptr);
// C integer constant: decimal, 0x hex, leading-0 octal, optional sign; saturates at 32 bits.
bool scan_cint(std::string_view s, std::size_t pos, std::int32_t& value);
// Optionally signed decimal; saturates at 32 bits.
bool scan_dec(std::string_view s, std::size_t pos, std::int32_t& value);
// The number of hex digits at pos (no sign, no prefix).
std::size_t count_hex_digits(std::string_view s, std::size_t pos);
// Plain hex digits at pos, modulo 2^32; *end is left after the last digit.
std::uint32_t read_hex_digits(std::string_view s, std::size_t pos, std::size_t* end);
// Position of the first of the characters a or b at or after pos.
std::size_t find_either(std::string_view s, char a, char b, std::size_t pos = 0);
// Position of a at or after pos, else of b at or after pos.
std::size_t find_else(std::string_view s, char a, char b, std::size_t pos = 0);

}  // namespace romweave
