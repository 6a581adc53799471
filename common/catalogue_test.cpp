// The catalogues against the code: every number the code raises is catalogued, every
// catalogued text's conversions fit its arguments, and the numbers that end a run are fatal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "common/msgno.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
  char kind;
  std::string text;
};

// VOLC_SOURCE in the environment takes precedence over the path compiled in, so a built test can
// run against another tree.
fs::path source_dir() {
  const char* s = std::getenv("VOLC_SOURCE");
  return s ? fs::path(s) : fs::path(VOLC_SOURCE_DIR);
}

// Each entry is a line of number, kind and text; empty lines and lines starting with # are
// skipped. A number that occurs twice keeps its last entry.
std::map<unsigned, Entry> load(const fs::path& p) {
  std::map<unsigned, Entry> m;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    unsigned n;
    std::string kind;
    ls >> n >> kind;
    // The search for the kind starts at the blank after the number, since a kind may be a digit
    // that the number also contains: in "431 3 text" it finds the 3 at index 4, not the one at
    // index 1, and the text starts at 6.
    std::size_t text = line.find(kind, line.find_first_of(" \t")) + kind.size() + 1;
    // A kind that starts with a digit or a minus sign is recorded as W. An entry that ends right
    // after its kind gets an empty text; substr would throw on that start.
    m[n] = Entry{kind[0] == '-' || (kind[0] >= '0' && kind[0] <= '9') ? 'W' : kind[0],
                 text <= line.size() ? line.substr(text) : ""};
  }
  return m;
}

// One letter per argument the text consumes: d integer, s text, c character, f real.
std::string conversions(const std::string& t) {
  std::string r;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%') continue;
    if (++i >= t.size()) break;
    // Neither %% nor %m takes an argument, so they add no letter.
    if (t[i] == '%' || t[i] == 'm') continue;
    while (i < t.size() && std::string("-+ #0").find(t[i]) != std::string::npos) ++i;
    // A * takes an integer argument of its own ahead of the value, so "%-*.*s" gives "dds".
    auto number = [&] {
      if (i < t.size() && t[i] == '*') { r += 'd'; ++i; }
      while (i < t.size() && isdigit(static_cast<unsigned char>(t[i]))) ++i;
    };
    number();
    if (i < t.size() && t[i] == '.') { ++i; number(); }
    while (i < t.size() && std::string("hlLqjzt").find(t[i]) != std::string::npos) ++i;
    if (i >= t.size()) break;
    char c = t[i];
    if (std::string("diuxXo").find(c) != std::string::npos) r += 'd';
    else if (c == 's') r += 's';
    else if (c == 'c') r += 'c';
    else if (std::string("feEgGaA").find(c) != std::string::npos) r += 'f';
    else r += '?';
  }
  return r;
}

// conversions() gives d for signed and unsigned alike, so a signature "us" has to become "ds"
// before the two can be compared.
std::string normalised(const char* sig) {
  std::string r(sig);
  for (char& c : r)
    if (c == 'u') c = 'd';
  return r;
}

// A language without a file is left out, so the tests that loop over this list check only the
// catalogues present.
std::vector<fs::path> catalogues() {
  std::vector<fs::path> v;
  for (const char* lang : {"en", "de", "fr"}) {
    fs::path p = source_dir() / "dat" / (std::string(lang) + "_msgs.txt");
    if (fs::exists(p)) v.push_back(p);
  }
  return v;
}

TEST(Catalogue, TextsFitTheirArguments) {
  for (const fs::path& p : catalogues()) {
    SCOPED_TRACE(p.string());
    auto cat = load(p);
    // Collects the numbers that have a signature, so that the last loop can check the other
    // direction: an entry that no signature describes.
    std::set<unsigned> signed_up;
    for (const MsgSignature& s : kMsgSignatures) {
      signed_up.insert(s.number);
      auto it = cat.find(s.number);
      if (it == cat.end()) {
        ADD_FAILURE() << "number " << s.number << " has no entry";
        continue;
      }
      EXPECT_EQ(conversions(it->second.text), normalised(s.args)) << s.number << ": " << it->second.text;
      // The limit applies to the raw text, before arguments are filled in. A three-digit number
      // leaves room for 248 characters, as 3 + 3 + 248 = 254.
      EXPECT_LT(std::to_string(s.number).size() + 3 + it->second.text.size(), 255u) << s.number;
    }
    for (const auto& [n, e] : cat) EXPECT_TRUE(signed_up.count(n)) << "entry " << n << " has no signature";
  }
}

TEST(Catalogue, NumbersThatEndTheRunAreFatal) {
  const unsigned fatal[] = {141, 157, 294, 296, 309, 378, 380, 381, 382, 383, 413,
                            414, 417, 418, 420, 421, 422, 423, 424, 425, 430};
  for (const fs::path& p : catalogues()) {
    auto cat = load(p);
    // A number absent from the catalogue fails too: operator[] adds an entry whose kind is zero,
    // not F.
    for (unsigned n : fatal) EXPECT_EQ(cat[n].kind, 'F') << p << " " << n;
  }
}

TEST(Catalogue, TranslationsKeepTheKinds) {
  auto en = load(source_dir() / "dat" / "en_msgs.txt");
  for (const fs::path& p : catalogues()) {
    auto other = load(p);
    // The sizes are compared before the loop because other[n] inserts what it does not find. Equal
    // sizes and a matching kind for every English number together mean that both files hold the
    // same numbers.
    EXPECT_EQ(other.size(), en.size()) << p;
    for (const auto& [n, e] : en) EXPECT_EQ(other[n].kind, e.kind) << p << " " << n;
  }
}

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
std::size_t skip_space(const std::string& t, std::size_t i) {
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  return i;
}
// Returns the index after the digits with their value in v, or npos when there is no digit at i.
std::size_t read_digits(const std::string& t, std::size_t i, unsigned& v) {
  v = 0;
  std::size_t start = i;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) v = v * 10 + unsigned(t[i++] - '0');
  return i == start ? std::string::npos : i;
}

// Collects MSG_ names with their definitions ("MSG_X = 12"), every use of a name, and the
// literal numbers passed to alert_msg.
void scan_source(const std::string& t, std::map<std::string, unsigned>& names, std::set<std::string>& used,
                 std::set<unsigned>& literal) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    // A match may begin only where an identifier begins, so the tail of a longer name such as
    // X_MSG_A is not taken for a message name.
    if (i > 0 && ident_char(t[i - 1])) continue;
    if (t.compare(i, 4, "MSG_") == 0) {
      std::size_t e = i;
      while (e < t.size() && ident_char(t[e])) ++e;
      std::string name = t.substr(i, e - i);
      // A definition counts as a use as well, so a name that is defined but raised nowhere must
      // still be catalogued.
      used.insert(name);
      std::size_t j = skip_space(t, e);
      unsigned v;
      // The second = tells a comparison from a definition: "MSG_A == 3" must not give MSG_A the
      // value 3.
      if (j < t.size() && t[j] == '=' && (j + 1 >= t.size() || t[j + 1] != '=')) {
        std::size_t k = read_digits(t, skip_space(t, j + 1), v);
        if (k != std::string::npos) names[name] = v;
      }
      // The loop's own increment then steps over the character at e, which is no identifier
      // character and so cannot start a match.
      i = e;
    } else if (t.compare(i, 10, "alert_msg(") == 0) {
      unsigned v;
      std::size_t k = read_digits(t, skip_space(t, i + 10), v);
      if (k != std::string::npos) {
        k = skip_space(t, k);
        // The number must be the whole argument: "alert_msg(400 + n)" does not count as a literal
        // 400.
        if (k < t.size() && (t[k] == ',' || t[k] == ')')) literal.insert(v);
      }
    }
  }
}

// Every message name used in the code, resolved through its definition, is catalogued;
// so is every literal number passed to alert_msg.
TEST(Catalogue, EveryNumberRaisedInTheCodeIsCatalogued) {
  auto cat = load(source_dir() / "dat" / "en_msgs.txt");
  // These gather over all folders and are resolved only after the scan, because a file that uses a
  // name may be read before the one that defines it.
  std::map<std::string, unsigned> names;
  std::set<std::string> used;
  std::set<unsigned> literal;
  for (const char* folder : {"common", "objfile", "romform", "defrin", "romweave", "arcat", "dump", "symtrim",
                             "tabulex", "linum", "tools", "memmap"}) {
    fs::path d = source_dir() / folder;
    if (!fs::exists(d)) continue;
    for (const auto& f : fs::recursive_directory_iterator(d)) {
      std::string ext = f.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      // The pattern may stand anywhere in the file name, so alert_testing.h is skipped along with
      // the tests.
      if (f.path().filename().string().find("_test") != std::string::npos) continue;
      std::ifstream in(f.path());
      std::stringstream ss;
      ss << in.rdbuf();
      scan_source(ss.str(), names, used, literal);
    }
  }
  for (const std::string& n : used) {
    auto it = names.find(n);
    if (it == names.end()) continue;  // not a message name (a prefix, a macro of another kind)
    EXPECT_TRUE(cat.count(it->second)) << n << " = " << it->second << " is not in the catalogue";
  }
  for (unsigned n : literal) EXPECT_TRUE(cat.count(n)) << n << " is not in the catalogue";
  // Keeps the test from passing on nothing: with a wrong source directory no name would be found
  // and the loops above would check nothing.
  EXPECT_GT(names.size(), 100u);
}

}  // namespace
