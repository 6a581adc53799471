// The image operations, in the order the driver runs them: find and replace, serials,
// strings, checksum reservations, fill, checksum computation.
#pragma once
#include <string>

#include "romweave/options.h"

namespace romweave {

// Each step takes the run configuration it reads; the find descriptors count their matches
// and the checksum descriptors keep their results, so those two steps may change it.
// `log` receives the find report when a log file was named (null otherwise).
void run_finds(Config& cfg, std::string* log);
void run_serials(const Config& cfg);
void run_strings(const Config& cfg);
void reserve_checksums(const Config& cfg);
void run_fills(const Config& cfg);
void compute_checksums(Config& cfg);

}  // namespace romweave
