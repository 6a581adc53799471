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

// Where the HEX writer puts its text: room(context, n) gives at least n bytes to write
// into (n at most chunk and some 1 KB), advance(context, n) takes the first n of them.
struct HexSink {
  char* (*room)(void* context, std::size_t n);
  void (*advance)(void* context, std::size_t n);
  void* context;
  std::size_t chunk = std::size_t{1} << 17;  // the text handed over at a time, about
};
// Collects the text in a string (tests, the fuzz target).
struct StringSink {
  std::string text;
  std::size_t used = 0;
  HexSink sink();
};

// Writes the HEX text of the whole image, in chunks of about sink.chunk bytes.
void write_hex(const HexSettings& hs, const HexSink& sink);
// Writes the HEX output to standard output or to its named file (378, 413: fatal).
void write_hex_output(const Config& cfg);

// The log's section on the inputs: format, record types and start address of each.
std::string log_inputs(const Config& cfg);
// The log's stages, each writing the file anew with everything so far: the title and the
// inputs (truncating the file), the find report, and the final report.
void log_title(const Config& cfg);
void log_find_report(const Config& cfg, const std::string& report);
void write_log_report(const Config& cfg);
// The final report's text (memory usage, checksums, map), appended to `out`.
void log_report(const Config& cfg, std::string& out);
void log_reset_for_tests();

}  // namespace romweave
