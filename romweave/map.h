// -MAP=<file.svg>[,<regions>]: the memory-map picture of the finished image.
#pragma once
#include <string_view>

namespace romweave {

// The text after "-MAP="; the region file, when one is named, is read at once.
void map_option(std::string_view value);
// Draws the image as it stands and writes the picture, when -MAP was given.
void write_map();
void map_reset_for_tests();

}  // namespace romweave
