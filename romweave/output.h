// The Intel HEX writer (INHX8M, INHX32, INHX032) and the three stages of the log file.
#pragma once
#include <cstdio>
#include <string>

#include "romweave/hexin.h"
#include "romweave/options.h"

namespace romweave {

// What the HEX writer needs besides the image.
struct HexSettings {
  Format format = Format::inhx32;
  unsigned record_length = 16;
  StartAddress start;  // written before the end record where the format has a record for it
};
HexSettings hex_settings(const Config& cfg);

// Hands the HEX text of the whole image to `sink` in chunks of about 128 KB.
void write_hex(const HexSettings& hs, void (*sink)(const char* data, std::size_t size, void* context),
               void* context);
// Writes the HEX output to its destination; a named file is replaced only when complete.
void write_hex_output();
// Removes a half-written output file (the clean-up of program_exit).
void output_cleanup();

// The log's section on the inputs: format, record types and start address of each.
std::string log_inputs(const Config& cfg);
// Log stages: the title (truncating the file), the find report and the final report.
void log_title();
std::FILE* log_open_append();
void log_close(std::FILE* f);
void log_report(std::FILE* f);
void write_log_report();

}  // namespace romweave
