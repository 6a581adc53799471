// Indexing of module files: the global symbols an object module defines, shares or needs,
// read record by record with the librarian's 509-byte body limit; and the names a p-code
// module declares, read line by line from its "[v" and "[i" lines.
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "arcat/arcat.h"
#include "common/outfile.h"
#include "objfile/reader.h"
#include "objfile/decode.h"

namespace arcat {
namespace {

struct Fclose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Fclose>;

// The byte orders of the first IDENT record met in this run: every module indexed in the
// run must declare the same ones.
struct State {
  bool have_ident = false;
  std::array<std::uint8_t, 6> ident{0, 1, 2, 3, 0, 1};
  objfile::ByteOrder order;
};
State g;

void add_symbol(const std::string& path, std::vector<Symbol>& symbols, std::string_view name, std::uint8_t type) {
  if (symbols.size() == kMaxSymbols) fatal(kStatusFatal, "Too many symbols in %s", path);
  // A longer name could be written but not read back from the library.
  if (name.size() > kMaxSymbolLength) bad_format(path, "symbol name too long");
  symbols.push_back(Symbol{std::string(name), type});
}

std::uint32_t scan_object(const std::string& path, std::FILE* f, std::vector<Symbol>& symbols) {
  objfile::Input in(f);
  objfile::Record rec;
  const objfile::Limits limits{objfile::kLastType, objfile::kMaxBodyLibrarian};
  std::uint32_t size = 0;
  for (;;) {
    const objfile::Read r = objfile::read_record(in, rec, limits);
    // A read that failed is not the end of the module, whatever part of a record it cut.
    if ((r == objfile::Read::end_of_input || r == objfile::Read::truncated) && in.error()) read_error(path, errno);
    switch (r) {
      case objfile::Read::end_of_input: bad_format(path, "no end record found");
      case objfile::Read::bad_type:
        fatal(kStatusFatal, "Bad object code format: %s: unknown record type: %d", path, int(rec.type));
      case objfile::Read::too_long:
        fatal(kStatusFatal, "Bad object code format: %s: record too long: %d+%d", path, 3, int(rec.length));
      case objfile::Read::truncated:
        bad_format(path, rec.type == objfile::SYM     ? "incomplete symbol record"
                         : rec.type == objfile::IDENT ? "incomplete ident record"
                                                      : "incomplete record");
      case objfile::Read::ok: break;
    }
    size += 3u + rec.length;
    if (rec.type == objfile::SYM) {
      objfile::Body body = rec.cursor(g.order);
      while (body.more()) {
        objfile::SymEntry e = objfile::read_sym(body);
        if (!body.ok()) break;  // an entry cut off by the end of the body is not indexed
        const unsigned type = e.flags & objfile::kSymTypeMask;
        if ((e.flags & objfile::kSymGlobal) && (type == kDefined || type == kCommon || type == kUndefined))
          add_symbol(path, symbols, e.name, std::uint8_t(type));
      }
    } else if (rec.type == objfile::IDENT) {
      // The six order bytes are what is compared; a body too short to hold them cannot match.
      if (rec.length < 6) bad_format(path, "incomplete ident record");
      std::array<std::uint8_t, 6> ident;
      for (std::size_t i = 0; i < 6; ++i) ident[i] = rec.buf[i];
      if (!g.have_ident) {
        g.have_ident = true;
        g.ident = ident;
        g.order = objfile::decode_ident(rec.body()).order;
      } else if (ident != g.ident) {
        bad_format(path, "ident records do not match");
      }
    } else if (rec.type == objfile::END) {
      break;
    }
  }
  bool defines = false;
  for (const Symbol& s : symbols) defines = defines || s.type != kUndefined;
  if (!defines) warning("module %s defines no symbols", path);
  return size;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

// Splits a line into its first tokens; the rest of the line is not needed.
struct Tokens {
  static constexpr std::size_t kMax = 8;
  std::array<std::string_view, kMax> t;
  std::size_t n = 0;
  explicit Tokens(std::string_view line) {
    std::size_t i = 0;
    while (n < kMax) {
      while (i < line.size() && is_space(line[i])) ++i;
      if (i >= line.size()) break;
      std::size_t start = i;
      while (i < line.size() && !is_space(line[i])) ++i;
      t[n++] = line.substr(start, i - start);
    }
  }
  std::string_view operator[](std::size_t i) const { return i < n ? t[i] : std::string_view(); }
};

std::uint32_t scan_pcode(const std::string& path, std::FILE* f, std::vector<Symbol>& symbols) {
  std::uint32_t size = 0;
  bool pending = false;
  std::string pending_name;
  std::string line;
  line.reserve(2048);
  bool eof = false;
  while (!eof) {
    // One line of at most 2047 characters; a longer one is read on as the next line.
    line.clear();
    int c = 0;
    while (line.size() < 2047 && (c = std::getc(f)) != EOF) {
      line.push_back(char(c));
      if (c == '\n') break;
    }
    if (c == EOF) {
      if (std::ferror(f)) read_error(path, errno);
      eof = true;
    }
    if (line.empty()) continue;
    size += std::uint32_t(line.size());
    Tokens tok(line);
    if (pending && tok[0] == "[i") {
      if (tok[1] == pending_name) {
        add_symbol(path, symbols, pending_name, kDefined);
        pending = false;
      }
      continue;
    }
    if (tok[0] != "[v" || tok.n < 4) continue;
    std::string_view name = tok[1];
    std::size_t at = 3;
    std::string_view type = tok[at++];
    if (type == "->") {
      if (tok.n <= at) continue;
      type = tok[at++];
      ++at;  // one further token is passed over
    }
    if (tok.n <= at) continue;
    std::string_view cls = tok[at];
    if (cls.front() != 'e') continue;
    if (type.front() != '0') {
      add_symbol(path, symbols, name, kDefined);
      pending = false;
    } else {
      pending = true;
      pending_name.assign(name);
    }
  }
  if (symbols.empty()) warning("module %s defines no symbols", path);
  return size;
}

}  // namespace

std::uint32_t module_scan(const std::string& path, std::vector<Symbol>& symbols) {
  symbols.clear();
  File f(open_input(path.c_str(), true));
  if (!f) cant_open(path, errno);
  if (ends_with_nocase(path, ".p1")) return scan_pcode(path, f.get(), symbols);
  return scan_object(path, f.get(), symbols);
}

void obj_reset() { g = State{}; }

}  // namespace arcat
