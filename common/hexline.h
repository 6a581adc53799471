// The text of HEX records: bytes to upper-case hex digits with their running sum, the Intel
// HEX records (data, end, extended segment and linear address, start segment and linear
// address) and the Motorola S-record lines. Each tool keeps its own walk over its image and
// its own line ends; these functions write one record's text, without a line end.
//
// Adopting it: make room for the longest record (kIntelMax, kSrecMax), call the record
// function, append the line end. A writer that puts the digits of one record together from
// several pieces (romweave's runs of used cells) uses intel_head, put_bytes and
// intel_check directly. The record functions refuse (nullptr, nothing written) a count that
// does not fit the record's one-byte count field.
#pragma once
#include <cstddef>
#include <cstdint>

namespace hexline {

inline constexpr std::size_t kIntelMax = 1 + 2 + 4 + 2 + 2 * 255 + 2;  // ":" count address type data sum
inline constexpr std::size_t kSrecMax = 2 + 2 + 2 * 255;                // "Sn" count, then 255 counted bytes

// Two digits of b & 0xFF.
char* put_byte(char* p, unsigned b);
// Two digits for each of the n bytes at d, sixteen at a time with SSE2 where the target has
// it; adds the bytes to sum. Returns p + 2n.
char* put_bytes(char* p, const std::uint8_t* d, std::size_t n, unsigned& sum);
// The same a byte at a time: the reference that the fast path is checked against.
char* put_bytes_reference(char* p, const std::uint8_t* d, std::size_t n, unsigned& sum);

// The check byte of an Intel record (the two's complement of the sum) and of an S-record
// (the one's complement).
constexpr unsigned intel_check(unsigned sum) { return (0x100 - (sum & 0xFF)) & 0xFF; }
constexpr unsigned srec_check(unsigned sum) { return ~sum & 0xFF; }

// ":CCAAAATT", adding count, address and type to sum; the caller writes the data and the check.
char* intel_head(char* p, unsigned count, std::uint16_t address, unsigned type, unsigned& sum);
// One whole Intel record of any type; nullptr for more than 255 bytes.
char* intel_record(char* p, unsigned type, std::uint16_t address, const std::uint8_t* d, std::size_t n);
// A data record (type 00); sixteen bytes, the usual record, take a faster path.
char* intel_data(char* p, std::uint16_t address, const std::uint8_t* d, std::size_t n);
char* intel_end(char* p, std::uint16_t address = 0);              // type 01
char* intel_extended_segment(char* p, std::uint16_t segment);     // type 02: bits 4 to 19
char* intel_start_segment(char* p, std::uint16_t cs, std::uint16_t ip);  // type 03
char* intel_extended_linear(char* p, std::uint16_t upper);        // type 04: bits 16 to 31
char* intel_start_linear(char* p, std::uint32_t address);         // type 05

// The address bytes of an S-record type ('0' to '9'): 2 for S0, S1, S5, S9; 3 for S2, S6,
// S8; 4 for S3, S7; 0 for S4 and anything else (not a record type).
unsigned srec_address_bytes(char type);
// "Sn", the count, the address, the data and the check; nullptr for an unknown type or more
// data than the count field can hold (255 less the address bytes and the check).
char* srec(char* p, char type, std::uint32_t address, const std::uint8_t* d, std::size_t n);

}  // namespace hexline
