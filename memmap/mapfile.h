// The files of the memory-map picture: the region file it reads ("name start size" a
// line, hexadecimal numbers) and the SVG file it writes, with their numbered messages.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "memmap/svgmap.h"

namespace memmap {

inline constexpr std::size_t kMaxRegions = 64;

// Every good line of `text` becomes a region; a '#' starts a comment, blank lines are
// skipped. A bad line gets its message (with `file_name` and its line number) and is left
// out; lines past the table's capacity are reported once and left out.
std::vector<Region> parse_regions(std::string_view text, std::string_view file_name);
// The same for a named file; a file that cannot be opened or read ends the run (141, 414).
std::vector<Region> read_regions(const std::string& path);
// Writes the picture through the output-file service; a failure ends the run (378, 413).
void write_svg(const std::string& path, std::string_view svg);
// The warning for data that lies outside every region, when there is any.
void warn_outside(const Picture& picture, std::string_view map_name);
// Draws the map, writes it to `path` and warns about data outside every region.
void write_map(const Map& map, const std::string& path);

}  // namespace memmap
