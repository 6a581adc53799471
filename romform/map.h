// --map=<file.svg> and --map-regions=<file>: the memory-map picture of the loaded image,
// each psect that text records name as an owner, and the checksums stored into it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace romform {

// The values of --map= (the picture's file) and --map-regions= (the region file, read at once).
void map_file_option(std::string_view file);
void map_regions_option(std::string_view file);
// Regions were given but no picture to frame them in.
bool map_regions_without_map();
// The loading pass reports what it stores: the bytes of a text record of a psect, and a
// checksum with its range. Nothing is kept unless a picture was asked for.
void map_note(std::string_view psect, std::uint32_t address, std::size_t length);
void map_note_checksum(std::uint32_t start, std::uint32_t end, std::uint32_t dest, unsigned bits,
                       std::uint32_t value);
// Writes the picture, when one was asked for.
void write_map(const std::string& output_name);
void map_reset_for_tests();

}  // namespace romform
