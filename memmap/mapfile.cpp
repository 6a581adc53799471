// Region lines are "name start size": three words separated by blanks or tabs, the numbers
// hexadecimal with an optional 0x, up to 2^32 for the end of the region.
#include "memmap/mapfile.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "common/alert.h"
#include "common/msgno.h"
#include "common/outfile.h"
#include "common/text.h"

namespace memmap {
namespace {

constexpr std::size_t kMaxName = 64;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Cuts the first word off `s` and leaves `s` at the separator after it. The result is a view into
// the caller's text, and is empty once no words remain.
std::string_view next_word(std::string_view& s) {
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  std::size_t j = i;
  while (j < s.size() && !is_blank(s[j])) ++j;
  const std::string_view w = s.substr(i, j - i);
  s.remove_prefix(j);
  return w;
}

// At most 16 digits, so the value never wraps; the caller checks the range.
bool parse_hex(std::string_view w, std::uint64_t& v) {
  // A bare "0x" keeps its prefix and then fails on the 'x', which is no hexadecimal digit.
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) w.remove_prefix(2);
  if (w.empty() || w.size() > 16) return false;
  v = 0;
  for (char c : w) {
    const int d = text::hex_digit(c);
    if (d < 0) return false;
    v = v << 4 | unsigned(d);
  }
  return true;
}

// unique_ptr skips its deleter for a null pointer, so a failed open never reaches fclose.
struct Fclose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Fclose>;

}  // namespace

std::vector<Region> parse_regions(std::string_view text, std::string_view file_name) {
  std::vector<Region> out;
  unsigned line_no = 0;
  bool full_told = false;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a line feed consumes all that is left, which ends the loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++line_no;
    // The cut comes before the words are split, so a '#' inside a name also starts a comment:
    // "rom#1 0 100" leaves just "rom" and is reported as a bad line.
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::string_view rest = line;
    const std::string_view name = next_word(rest);
    if (name.empty()) continue;
    const std::string_view start_word = next_word(rest), size_word = next_word(rest);
    std::uint64_t start = 0, size = 0;
    // A missing number arrives as an empty word, which parse_hex refuses; a fourth word is refused
    // too.
    if (name.size() > kMaxName || !parse_hex(start_word, start) || !parse_hex(size_word, size) ||
        !next_word(rest).empty()) {
      alert_msg(MSG_MEMMAP_BAD_REGION_LINE, file_name, line_no);
      continue;
    }
    // Testing `start` first keeps the subtraction from wrapping. With start FFFFFF00 a size of 100
    // (hexadecimal) just fits and 101 does not; start 0 allows the full 2^32, which is why the
    // size stays 64 bits wide.
    if (size == 0 || start > 0xFFFFFFFFu || size > (std::uint64_t(1) << 32) - start) {
      alert_msg(MSG_MEMMAP_BAD_REGION_RANGE, file_name, line_no, name);
      continue;
    }
    // Reached by valid lines only, so bad lines after the table is full still get their own
    // messages.
    if (out.size() == kMaxRegions) {
      if (!full_told) alert_msg(MSG_MEMMAP_TOO_MANY_REGIONS, file_name, unsigned(kMaxRegions));
      full_told = true;
      continue;
    }
    out.push_back({std::string(name), std::uint32_t(start), size});
  }
  return out;
}

std::vector<Region> read_regions(const std::string& path) {
  File f{open_input(path.c_str(), false)};
  if (!f) alert_fatal(MSG_CANT_OPEN, "regions", path);
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) text.append(buf, n);
  // fread returns 0 on an error as well as at the end, so without this test a partly read file
  // would be parsed as if complete.
  if (std::ferror(f.get())) alert_fatal(MSG_READ_FAILED, path);
  return parse_regions(text, path);
}

void write_svg(const std::string& path, std::string_view svg) {
  OutFile out;
  // LF line ends on every host, so that the picture is the same bytes everywhere.
  if (!out.open(path, true)) {
    errno = out.error();
    alert_fatal(MSG_CANT_CREATE, "map", path);
  }
  out.write(svg);
  if (!out.commit()) {
    errno = out.error();
    alert_fatal(MSG_WRITE_FAILED, path);
  }
}

void warn_outside(const Picture& picture, std::string_view map_name) {
  if (picture.outside.bytes == 0) return;
  alert_msg(MSG_MEMMAP_OUTSIDE_REGIONS, map_name, picture.outside.bytes, picture.outside.first);
}

void write_map(const Map& map, const std::string& path) {
  const Picture picture = draw(map);
  // The picture is written first, so a failure that ends the run leaves the warning unsaid.
  write_svg(path, picture.svg);
  warn_outside(picture, path);
}

}  // namespace memmap
