// Draws the map in one column, lowest address at the top. The used ranges are sorted, and
// the unused stretches between them are shortened from the longest down for as long as
// one of them would take more room than a break mark: what stays, the stretches kept to
// scale, share the column's height in proportion to their length (each at least a few
// pixels, so a two-byte serial number between two breaks is still seen). Every address
// then has one height, y(address), through which ranges, labels and frames are placed.
#include "memmap/svgmap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace memmap {
namespace {

constexpr std::array<std::string_view, kPaletteSize> kPalette{
    "#4e79a7", "#f28e2b", "#59a14f", "#b07aa1", "#76b7b2", "#edc948",
    "#9c755f", "#ff9da7", "#bab0ac", "#86bcb6", "#8cd17d", "#d4a6c8"};
constexpr std::string_view kOutsideColour = "#d62728";
constexpr std::array<std::string_view, 8> kKindNames{"input",    "fill",     "serial",  "string",
                                                     "checksum", "reserved", "replace", "psect"};

// The picture's horizontal plan, in pixels.
constexpr double kColX = 200, kColW = 300;          // the column of bands
constexpr double kStripX = 504, kStripW = 8;        // red marks for data outside every region
constexpr double kFrameX = 194, kFrameW = 324;      // region frames around both
constexpr double kLeftLabelX = 186;                 // range start and end labels (right-aligned)
constexpr double kRightLabelX = 526;                // 64 KB boundaries
constexpr double kRegionLabelX = 640;
constexpr double kLineStep = 12;                    // the least distance of two labels
constexpr double kMinWidth = 900;
constexpr double kCharWidth = 7.3;                  // monospace at 12 px, rounded up

constexpr std::uint64_t k64K = 0x10000;

// One stretch of the column: kept to scale, or a shortened unused stretch.
struct Piece {
  std::uint64_t a0, a1;
  double y0, h;
  bool is_break;
};

struct OwnerTotals {
  std::uint64_t bytes = 0;
  unsigned ranges = 0, merged = 0;
};

// Numbers with one decimal, without the host's locale.
void put_num(std::string& out, double v) {
  long long t = std::llround(v * 10);
  if (t < 0) {
    out += '-';
    t = -t;
  }
  out += std::to_string(t / 10);
  if (t % 10 != 0) {
    out += '.';
    out += char('0' + t % 10);
  }
}

std::string hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%llXh", static_cast<unsigned long long>(v));
  return b;
}

// 1020 KB, 1.5 MB: sizes of unused stretches as a reader takes them in.
std::string human(std::uint64_t n) {
  static constexpr const char* kUnits[] = {"bytes", "KB", "MB", "GB"};
  unsigned u = 0;
  std::uint64_t whole = n, tenths = 0;
  std::uint64_t div = 1;
  while (u + 1 < std::size(kUnits) && n >= div * 1024) {
    div *= 1024;
    ++u;
  }
  if (u > 0) {
    const std::uint64_t t = (n * 10 + div / 2) / div;
    whole = t / 10;
    tenths = t % 10;
  }
  std::string s = std::to_string(whole);
  if (tenths != 0) s += "." + std::to_string(tenths);
  return s + " " + kUnits[u];
}

// Tenths of a per cent, rounded half up, as "37.5%".
std::string percent(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return "0%";
  // Both are at most 2^32, so the product stays within 64 bits.
  const std::uint64_t v = (part * 2000 / whole + 1) / 2;
  // A region is never shown empty or full by rounding alone.
  if (v == 0 && part != 0) return "<0.1%";
  if (v == 1000 && part != whole) return ">99.9%";
  std::string s = std::to_string(v / 10);
  if (v % 10 != 0) s += "." + std::to_string(v % 10);
  return s + "%";
}

class Writer {
 public:
  std::string out;
  void raw(std::string_view s) { out += s; }
  void num(double v) { put_num(out, v); }
  void text(std::string_view s) { append_xml_text(out, s); }
  // <text x= y= class=>content</text>
  void label(double x, double y, std::string_view cls, std::string_view content) {
    raw("<text x=\"");
    num(x);
    raw("\" y=\"");
    num(y);
    raw("\" class=\"");
    raw(cls);
    raw("\">");
    text(content);
    raw("</text>\n");
  }
  void rect(double x, double y, double w, double h, std::string_view attrs) {
    raw("<rect x=\"");
    num(x);
    raw("\" y=\"");
    num(y);
    raw("\" width=\"");
    num(w);
    raw("\" height=\"");
    num(h);
    raw("\" ");
    raw(attrs);
  }
};

class Layout {
 public:
  explicit Layout(std::vector<Piece> pieces) : p_(std::move(pieces)) {}
  // The height of an address between the lowest used one and one past the highest.
  double y(std::uint64_t a) const {
    auto it = std::upper_bound(p_.begin(), p_.end(), a, [](std::uint64_t v, const Piece& q) { return v < q.a0; });
    if (it == p_.begin()) return p_.front().y0;
    const Piece& q = *(it - 1);
    if (a >= q.a1) return q.y0 + q.h;
    return q.y0 + q.h * double(a - q.a0) / double(q.a1 - q.a0);
  }
  const std::vector<Piece>& pieces() const { return p_; }
  double bottom() const { return p_.back().y0 + p_.back().h; }

 private:
  std::vector<Piece> p_;
};

// The kept stretches and the breaks, from the sorted ranges.
std::vector<Piece> plan(const std::vector<Range>& sorted, double top, unsigned& breaks) {
  struct Gap {
    std::uint64_t a0, a1;
  };
  std::vector<Gap> gaps;
  std::uint64_t end = sorted.front().start;
  for (const Range& r : sorted) {
    if (r.start > end) gaps.push_back({end, r.start});
    end = std::max<std::uint64_t>(end, r.start + r.length);
  }
  const std::uint64_t lo = sorted.front().start, hi = end;
  // Longest first (the lower one first among equals): shortening one makes the scale of
  // the rest larger, so the next one is judged by the scale that is left.
  std::vector<std::size_t> order(gaps.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const std::uint64_t la = gaps[a].a1 - gaps[a].a0, lb = gaps[b].a1 - gaps[b].a0;
    return la != lb ? la > lb : a < b;
  });
  std::vector<bool> cut(gaps.size(), false);
  std::uint64_t kept = hi - lo;
  for (std::size_t i : order) {
    const std::uint64_t len = gaps[i].a1 - gaps[i].a0;
    if (double(len) * kColumnHeight / double(kept) <= kBreakHeight) break;
    cut[i] = true;
    kept -= len;
  }
  std::vector<Piece> pieces;
  double y = top;
  std::uint64_t from = lo;
  auto keep_to = [&](std::uint64_t to) {
    const double h = std::max(kMinStretch, double(to - from) * kColumnHeight / double(kept));
    pieces.push_back({from, to, y, h, false});
    y += h;
  };
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    if (!cut[i]) continue;
    keep_to(gaps[i].a0);
    pieces.push_back({gaps[i].a0, gaps[i].a1, y, kBreakHeight, true});
    y += kBreakHeight;
    from = gaps[i].a1;
    ++breaks;
  }
  keep_to(hi);
  return pieces;
}

// Labels that must all be shown: each goes at its address or, when the one before is too
// close, just below it, with a leader back to its address.
struct Label {
  double y;  // the address's height
  int order;
  std::string text;
  std::string_view cls;
};

void place_labels(std::vector<Label>& labels, Writer& w, double x, bool right_aligned, std::string& leaders,
                  double& lowest_text) {
  std::sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) {
    if (a.y != b.y) return a.y < b.y;
    return a.order != b.order ? a.order < b.order : a.text < b.text;
  });
  double prev = -1e9;
  for (const Label& l : labels) {
    const double base = std::max(l.y + 4, prev + kLineStep);
    prev = base;
    w.label(x, base, l.cls, l.text);
    lowest_text = std::max(lowest_text, base + 4);
    // A tick at the address on the column's edge, and a leader when the text moved away.
    const double edge = right_aligned ? kColX : kFrameX + kFrameW;
    const double near = right_aligned ? x + 2 : x - 2;
    leaders += 'M';
    put_num(leaders, near);
    leaders += ' ';
    put_num(leaders, base - 4);
    leaders += 'L';
    put_num(leaders, right_aligned ? edge - 4 : edge);
    leaders += ' ';
    put_num(leaders, l.y);
    leaders += 'H';
    put_num(leaders, right_aligned ? edge : edge + 4);
  }
}

// Merged marks of one owner, each at least as high as the least visible range: touching
// or overlapping marks become one subpath.
void put_merged(Writer& w, const std::vector<std::pair<double, double>>& spans, double x, double width,
                std::string_view colour, std::string_view cls) {
  if (spans.empty()) return;
  w.raw("<path class=\"");
  w.raw(cls);
  w.raw("\" fill=\"");
  w.raw(colour);
  w.raw("\" d=\"");
  double y0 = spans.front().first, y1 = spans.front().second;
  auto flush = [&] {
    w.raw("M");
    w.num(x);
    w.raw(" ");
    w.num(y0);
    w.raw("h");
    w.num(width);
    w.raw("v");
    w.num(std::max(kMinVisible, y1 - y0));
    w.raw("h-");
    w.num(width);
    w.raw("z");
  };
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first <= std::max(y1, y0 + kMinVisible) + 0.5) {
      y1 = std::max(y1, spans[i].second);
      continue;
    }
    flush();
    y0 = spans[i].first;
    y1 = spans[i].second;
  }
  flush();
  w.raw("\"/>\n");
}

}  // namespace

std::string_view owner_colour(unsigned owner) { return kPalette[owner % kPaletteSize]; }
std::string_view kind_name(Kind k) { return kKindNames[static_cast<unsigned>(k) % kKindNames.size()]; }

void append_xml_text(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c < 0x20 || c == 0x7F ? '?' : char(c);
      }
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence (no overlong forms, no surrogates, at most U+10FFFF) is
    // copied; any other byte becomes U+FFFD.
    unsigned n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (c >= 0xF5) n = 0;
    bool ok = n != 0 && i + n <= s.size();
    for (unsigned k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && n >= 3) {
      const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      if (c == 0xE0 && c1 < 0xA0) ok = false;
      if (c == 0xED && c1 >= 0xA0) ok = false;
      if (c == 0xF0 && c1 < 0x90) ok = false;
      if (c == 0xF4 && c1 >= 0x90) ok = false;
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
}

Picture draw(const Map& map) {
  Picture pic;
  std::vector<Range> sorted;
  sorted.reserve(map.ranges.size());
  constexpr std::uint64_t kTop = std::uint64_t(1) << 32;
  for (const Range& r : map.ranges) {
    if (r.length == 0 || r.owner >= map.owners.size()) continue;
    Range c = r;
    c.length = std::min<std::uint64_t>(c.length, kTop - c.start);
    sorted.push_back(c);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const Range& a, const Range& b) { return a.start != b.start ? a.start < b.start : a.owner < b.owner; });
  // Overlaps are the caller's mistake: where ranges overlap, the one that starts lower
  // keeps the bytes, so nothing is counted twice.
  std::size_t kept_ranges = 0;
  std::uint64_t covered = 0;
  for (const Range& r : sorted) {
    const std::uint64_t e = std::uint64_t(r.start) + r.length;
    if (e <= covered) continue;
    Range c = r;
    if (c.start < covered) {
      c.length = e - covered;
      c.start = std::uint32_t(covered);
    }
    covered = e;
    sorted[kept_ranges++] = c;
  }
  sorted.resize(kept_ranges);

  std::vector<OwnerTotals> totals(map.owners.size());
  for (const Range& r : sorted) {
    totals[r.owner].bytes += r.length;
    ++totals[r.owner].ranges;
    pic.used += r.length;
  }
  std::uint64_t lo = 0, hi = 0;
  if (!sorted.empty()) {
    lo = sorted.front().start;
    for (const Range& r : sorted) hi = std::max<std::uint64_t>(hi, r.start + r.length);
    pic.unused = hi - lo > pic.used ? hi - lo - pic.used : 0;
  }

  // Regions: the bytes each holds, and the pieces of ranges outside all of them.
  std::vector<std::uint64_t> region_used(map.regions.size(), 0);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> outside;
  if (!map.regions.empty()) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cover;
    for (const Region& g : map.regions) {
      if (g.size != 0) cover.push_back({g.start, std::uint64_t(g.start) + g.size});
    }
    std::sort(cover.begin(), cover.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged_cover;
    for (const auto& c : cover) {
      if (!merged_cover.empty() && c.first <= merged_cover.back().second)
        merged_cover.back().second = std::max(merged_cover.back().second, c.second);
      else
        merged_cover.push_back(c);
    }
    // The ranges do not overlap, so their ends are in order too: each region looks only
    // at the ranges that reach into it.
    for (std::size_t i = 0; i < map.regions.size(); ++i) {
      const std::uint64_t g0 = map.regions[i].start, g1 = g0 + map.regions[i].size;
      auto it = std::lower_bound(sorted.begin(), sorted.end(), g0,
                                 [](const Range& r, std::uint64_t v) { return r.start + r.length <= v; });
      for (; it != sorted.end() && it->start < g1; ++it) {
        const std::uint64_t a = std::max<std::uint64_t>(g0, it->start), b = std::min<std::uint64_t>(g1, it->start + it->length);
        if (a < b) region_used[i] += b - a;
      }
    }
    std::size_t k = 0;
    for (const Range& r : sorted) {
      std::uint64_t a = r.start;
      const std::uint64_t e = r.start + r.length;
      while (a < e) {
        while (k < merged_cover.size() && merged_cover[k].second <= a) ++k;
        if (k == merged_cover.size() || merged_cover[k].first >= e) {
          outside.push_back({a, e});
          break;
        }
        if (merged_cover[k].first > a) outside.push_back({a, merged_cover[k].first});
        a = merged_cover[k].second;
      }
    }
    for (const auto& o : outside) pic.outside.bytes += o.second - o.first;
    pic.outside.ranges = unsigned(outside.size());
    if (!outside.empty()) pic.outside.first = std::uint32_t(outside.front().first);
  }

  std::size_t longest_name = 0;
  for (const Owner& o : map.owners) longest_name = std::max(longest_name, o.name.size());
  for (const Region& g : map.regions) longest_name = std::max(longest_name, g.name.size());
  const double width = std::max(kMinWidth, 120 + kCharWidth * double(std::min<std::size_t>(longest_name + 40, 400)));

  // The head's height is known from its lines: title, checksums, one line per legend entry.
  unsigned entries = unsigned(map.regions.size()) + (pic.outside.bytes != 0 ? 1 : 0);
  for (const OwnerTotals& t : totals) entries += t.ranges != 0 ? 1 : 0;
  const double head_bottom = 24 + 16 * double(map.checksums.size()) + 12 + 18 * double(entries);

  Writer body;
  double bottom = head_bottom + 20;
  if (!sorted.empty()) {
    const double top = head_bottom + 30;
    Layout lay(plan(sorted, top, pic.breaks));
    // Unused memory kept to scale is the column's grey; shortened stretches are cut.
    for (const Piece& q : lay.pieces()) {
      if (q.is_break) continue;
      body.rect(kColX, q.y0, kColW, q.h, "fill=\"#ececec\"/>\n");
    }
    std::vector<std::vector<std::pair<double, double>>> small(map.owners.size());
    std::vector<Label> left;
    for (const Range& r : sorted) {
      const std::uint64_t e = r.start + r.length;
      const double y0 = lay.y(r.start), y1 = lay.y(e);
      if (y1 - y0 < kMinVisible) {
        small[r.owner].push_back({y0, y1});
        ++totals[r.owner].merged;
        ++pic.merged;
        continue;
      }
      body.rect(kColX, y0, kColW, y1 - y0, "class=\"range\" fill=\"");
      body.raw(owner_colour(r.owner));
      body.raw("\"><title>");
      body.text(map.owners[r.owner].name + ": " + hex(r.start) + " to " + hex(e - 1) + ", " +
                std::to_string(r.length) + " bytes");
      body.raw("</title></rect>\n");
      left.push_back({y0, 1, hex(r.start), "start"});
      left.push_back({y1, 0, hex(e - 1), "end"});
    }

    // Breaks: the column is cut by two zigzags; the text between says what the cut stands for.
    for (const Piece& q : lay.pieces()) {
      if (!q.is_break) continue;
      body.raw("<g class=\"break\"><path fill=\"none\" stroke=\"#555\" d=\"");
      for (double zy : {q.y0 + 6, q.y0 + q.h - 3}) {
        body.raw("M");
        body.num(kFrameX);
        body.raw(" ");
        body.num(zy);
        for (int k = 0; k < int(kFrameW / 9); ++k) body.raw(k % 2 == 0 ? "l9 -3" : "l9 3");
      }
      body.raw("\"/>");
      body.label(kColX + kColW / 2, q.y0 + q.h / 2 + 4, "gap",
                 human(q.a1 - q.a0) + " unused (" + hex(q.a1 - q.a0) + " bytes)");
      body.raw("</g>\n");
    }

    // 64 KB boundaries inside ranges: a dashed line across the column and the address at
    // the right, left out where it would cover the one before.
    std::string dashes;
    std::vector<std::pair<double, std::uint64_t>> bounds;
    for (const Range& r : sorted) {
      const std::uint64_t e = r.start + r.length;
      for (std::uint64_t m = (std::uint64_t(r.start) / k64K + 1) * k64K; m < e; m += k64K) bounds.push_back({lay.y(m), m});
    }
    double prev = -1e9;
    for (const auto& [by, m] : bounds) {
      const double ty = by + 4;
      if (ty - prev < kLineStep) continue;
      prev = ty;
      body.label(kRightLabelX, ty, "kb64", hex(m));
      dashes += 'M';
      put_num(dashes, kColX);
      dashes += ' ';
      put_num(dashes, by);
      dashes += 'H';
      put_num(dashes, kStripX + kStripW + 8);
    }
    if (!dashes.empty()) {
      body.raw("<path class=\"kb64\" fill=\"none\" stroke=\"#222\" stroke-dasharray=\"4 3\" d=\"");
      body.raw(dashes);
      body.raw("\"/>\n");
    }

    std::string leaders;
    double lowest_text = lay.bottom();
    place_labels(left, body, kLeftLabelX - 6, true, leaders, lowest_text);

    // Regions: a frame over the part of each that the picture shows.
    std::vector<Label> region_labels;
    for (std::size_t i = 0; i < map.regions.size(); ++i) {
      const Region& g = map.regions[i];
      const std::uint64_t a = std::max<std::uint64_t>(g.start, lo), b = std::min<std::uint64_t>(g.start + g.size, hi);
      if (a >= b) continue;
      const double y0 = lay.y(a), y1 = std::max(lay.y(b), y0 + 1);
      body.rect(kFrameX, y0, kFrameW, y1 - y0, "class=\"region\" fill=\"none\" stroke=\"#333\" stroke-width=\"1.5\"/>\n");
      region_labels.push_back({y0 + 8, int(i), g.name + " " + percent(region_used[i], g.size) + " used", "region"});
    }
    place_labels(region_labels, body, kRegionLabelX, false, leaders, lowest_text);
    if (!leaders.empty()) {
      body.raw("<path class=\"ticks\" fill=\"none\" stroke=\"#888\" d=\"");
      body.raw(leaders);
      body.raw("\"/>\n");
    }
    // Marks of merged ranges go over the frames, so that a frame's edge never hides one.
    for (std::size_t i = 0; i < small.size(); ++i) put_merged(body, small[i], kColX, kColW, owner_colour(unsigned(i)), "merged");
    std::vector<std::pair<double, double>> red;
    for (const auto& o : outside) red.push_back({lay.y(o.first), lay.y(o.second)});
    put_merged(body, red, kStripX, kStripW, kOutsideColour, "outside");
    bottom = std::max(lay.bottom(), lowest_text) + 20;
  }

  // The head: title, checksums, legend.
  Writer head;
  double y = 24;
  {
    std::string t = map.output.empty() ? std::string("memory map") : map.output;
    t += ": " + std::to_string(pic.used) + " bytes used, " + std::to_string(pic.unused) + " unused";
    if (!sorted.empty()) t += ", " + hex(lo) + " to " + hex(hi - 1);
    head.label(16, y, "title", t);
    for (const std::string& c : map.checksums) {
      y += 16;
      head.label(16, y, "check", c);
    }
    y += 12;
  }
  for (std::size_t i = 0; i < map.owners.size(); ++i) {
    const OwnerTotals& t = totals[i];
    if (t.ranges == 0) continue;
    y += 18;
    head.raw("<g class=\"legend\">");
    head.rect(16, y - 11, 12, 12, "fill=\"");
    head.raw(owner_colour(unsigned(i)));
    head.raw("\"/>");
    std::string s = map.owners[i].name + " [" + std::string(kind_name(map.owners[i].kind)) + "]: " +
                    std::to_string(t.bytes) + " bytes in " + std::to_string(t.ranges) +
                    (t.ranges == 1 ? " range" : " ranges");
    if (t.merged != 0) s += ", " + std::to_string(t.merged) + " too small to draw";
    head.label(36, y, "owner", s);
    head.raw("</g>\n");
  }
  for (std::size_t i = 0; i < map.regions.size(); ++i) {
    const Region& g = map.regions[i];
    y += 18;
    head.raw("<g class=\"legend\">");
    head.rect(16, y - 11, 12, 12, "class=\"swatch\" fill=\"none\" stroke=\"#333\" stroke-width=\"1.5\"/>");
    const std::string s = "region " + g.name + " " + hex(g.start) + " to " + hex(g.start + g.size - 1) + ": " +
                          std::to_string(region_used[i]) + " of " + std::to_string(g.size) + " bytes used (" +
                          percent(region_used[i], g.size) + ")";
    head.label(36, y, "region", s);
    head.raw("</g>\n");
  }
  if (pic.outside.bytes != 0) {
    y += 18;
    head.raw("<g class=\"legend\">");
    head.rect(16, y - 11, 12, 12, "fill=\"");
    head.raw(kOutsideColour);
    head.raw("\"/>");
    head.label(36, y,
               "outside", "outside every region: " + std::to_string(pic.outside.bytes) + " bytes from " +
                              hex(pic.outside.first));
    head.raw("</g>\n");
  }

  Writer w;
  w.raw("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n");
  w.raw("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"");
  w.num(width);
  w.raw("\" height=\"");
  w.num(std::ceil(bottom));
  w.raw("\" viewBox=\"0 0 ");
  w.num(width);
  w.raw(" ");
  w.num(std::ceil(bottom));
  w.raw("\" font-family=\"monospace\" font-size=\"12\">\n<title>");
  w.text("memory map of " + (map.output.empty() ? std::string("the image") : map.output));
  w.raw("</title>\n<style type=\"text/css\">"
        ".title{font-size:15px;font-weight:bold}.start,.end{text-anchor:end}"
        "text.kb64{fill:#222}text.gap{fill:#444;font-size:11px;font-style:italic;text-anchor:middle}text.outside{fill:#d62728}</style>\n");
  w.rect(0, 0, width, std::ceil(bottom), "fill=\"#ffffff\"/>\n");
  w.raw(head.out);
  w.raw(body.out);
  w.raw("</svg>\n");
  pic.svg = std::move(w.out);
  return pic;
}

}  // namespace memmap
