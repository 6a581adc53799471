// The memory-map picture of a firmware image: the used address ranges as horizontal bands
// in one column, coloured by owner, long unused stretches shortened behind a break mark,
// memory regions as frames with their fill. The result is standalone SVG 1.1 text that
// depends on nothing but the map it is drawn from, so the same image gives the same bytes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace memmap {

enum class Kind : std::uint8_t { input, fill, serial, string, checksum, reserved, replace, psect };

struct Owner {
  std::string name;
  Kind kind = Kind::input;
};

// `length` bytes from `start` on, all held by owners[owner]. Ranges may come in any order
// and may touch; they should not overlap (where they do, the lower start keeps the bytes).
struct Range {
  std::uint32_t start = 0;
  std::uint64_t length = 0;
  unsigned owner = 0;
};

struct Region {
  std::string name;
  std::uint32_t start = 0;
  std::uint64_t size = 0;  // start + size is at most 2^32
};

struct Map {
  std::vector<Owner> owners;
  std::vector<Range> ranges;
  std::vector<Region> regions;
  std::string output;                  // the image's name, for the title line
  std::vector<std::string> checksums;  // one text each, in the title
};

// What the picture found outside every region (only when regions were given).
struct Outside {
  std::uint64_t bytes = 0;
  std::uint32_t first = 0;  // the lowest such address
  unsigned ranges = 0;      // pieces of used ranges that lie outside
};

struct Picture {
  std::string svg;
  Outside outside;
  std::uint64_t used = 0;    // bytes in all ranges
  std::uint64_t unused = 0;  // bytes between the lowest and the highest used address that no range holds
  unsigned breaks = 0;       // unused stretches drawn shortened
  unsigned merged = 0;       // ranges too small to draw on their own
};

// Layout constants, public so that tests can reason about them.
inline constexpr double kColumnHeight = 720;   // pixels shared by the stretches kept to scale
inline constexpr double kBreakHeight = 36;     // a shortened unused stretch
inline constexpr double kMinStretch = 16;      // the least height of a stretch kept to scale
inline constexpr double kMinVisible = 2;       // a range lower than this is merged
inline constexpr unsigned kPaletteSize = 12;

// The fill colour of an owner ("#rrggbb"), a fixed palette by owner index.
std::string_view owner_colour(unsigned owner);
std::string_view kind_name(Kind k);

Picture draw(const Map& map);

// Text as XML character data: markup characters escaped, control characters and bytes
// that do not form UTF-8 replaced, so any file name makes well-formed output.
void append_xml_text(std::string& out, std::string_view text);

}  // namespace memmap
