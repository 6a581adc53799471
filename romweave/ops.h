// The image operations, in the order the driver runs them: find and replace, serials,
// strings, checksum reservations, fill, checksum computation.
#pragma once
#include <string>

namespace romweave {

// `log` receives the find report when a log file was named (null otherwise).
void run_finds(std::string* log);
void run_serials();
void run_strings();
void reserve_checksums();
void run_fills();
void compute_checksums();

}  // namespace romweave
