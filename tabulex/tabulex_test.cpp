#include "tabulex/tabulex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "common/alert.h"
#include "common/alert_testing.h"
#include "test_exit.h"

namespace {

using tabulex::Entry;

class Tabulex : public ::testing::Test {
 protected:
  void SetUp() override {
    // The catalogue is loaded once: the diagnostics module keeps its entries for the whole
    // process, and dropping them with a reset of the module would only leak them.
    static const bool loaded = [] {
      alert_reset_for_tests();
      if (const char* dat = std::getenv("VOLC_DAT")) alert_catalogue((std::string(dat) + "/en_msgs.txt").c_str());
      return true;
    }();
    (void)loaded;
    tabulex::reset();
  }
  void TearDown() override { tabulex::reset(); }
  static void lines(std::initializer_list<std::string_view> ls) {
    for (auto l : ls) tabulex::data_line(l);
  }
  static Entry* symbol(std::string_view name) { return tabulex::find(name, tabulex::kKindSymbol); }
};

TEST(TabulexMatch, ExclusionPrefixes) {
  struct Case {
    std::string_view prefix, name;
    bool match;
  };
  constexpr Case kCases[] = {
      {"_L0", "_L0", true},  {"_L0", "_L9", true}, {"_L0", "_L12", true}, {"_L0", "_La", false},
      {"_L0", "_L", false},  {"", "x", false},     {"", "", false},       {"9", "a", false},
      {"a1b", "a7bc", true}, {"ab", "aB", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.prefix) + " / " + std::string(c.name));
    EXPECT_EQ(tabulex::exclusion_matches(c.prefix, c.name), c.match);
  }
}

TEST(TabulexPool, BlocksAndRounding) {
  tabulex::Pool pool;
  char* a = static_cast<char*>(pool.take(1));
  char* b = static_cast<char*>(pool.take(3));
  EXPECT_EQ(pool.blocks(), 1u);
  EXPECT_EQ((b - a) % 4, 0);
  EXPECT_GE(b - a, 4);
  const std::size_t left = pool.left();
  // Larger than a block: a block of its own, the current block goes on.
  pool.take(tabulex::kBlockSize + 1);
  EXPECT_EQ(pool.blocks(), 2u);
  EXPECT_EQ(pool.left(), left);
  // A request that does not fit starts a fresh block; the rest of the old one is dropped.
  pool.take(left + 1);
  EXPECT_EQ(pool.blocks(), 3u);
  EXPECT_LT(pool.left(), tabulex::kBlockSize - left);
  pool.take(tabulex::kBlockSize);
  EXPECT_EQ(pool.blocks(), 4u);
}

TEST_F(Tabulex, DataLines) {
  lines({"~a.c", "#main 10", "main\t\t12", "main 12", "#main 12", "main -3", "big 99999999999",
         "bare", "", "   indented 4", "#", "x 7\r", "~b.c\r", "y 2x"});
  const Entry* m = symbol("main");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->count, 3u);  // the same line read one after the other is one reference
  EXPECT_EQ(m->refs[0].line, 10);
  EXPECT_EQ(m->refs[0].flags, tabulex::kDefinition);
  EXPECT_EQ(m->refs[1].line, 12);
  EXPECT_EQ(m->refs[1].flags, tabulex::kDefinition);
  EXPECT_EQ(m->refs[2].line, -3);
  EXPECT_EQ(symbol("big")->refs[0].line, INT32_MAX);
  EXPECT_EQ(symbol("bare")->refs[0].line, 0);
  EXPECT_EQ(symbol("x")->refs[0].line, 7);
  EXPECT_EQ(tabulex::entry(symbol("y")->refs[0].file), tabulex::find("b.c", tabulex::kKindFile));
  EXPECT_EQ(symbol(""), nullptr);
  EXPECT_EQ(symbol("indented"), nullptr);
  EXPECT_EQ(tabulex::entry_count(), 7u);  // a.c, b.c and five symbols
}

TEST_F(Tabulex, SymbolsAndFilesOfOneNameAreDistinct) {
  lines({"~x", "x 1", "~ab", "ab 2", "`d 3"});  // "ab" and "`d" have the same hash
  ASSERT_EQ(tabulex::name_hash("ab"), tabulex::name_hash("`d"));
  EXPECT_NE(tabulex::find("x", tabulex::kKindFile), symbol("x"));
  EXPECT_EQ(symbol("ab")->count, 1u);
  EXPECT_EQ(symbol("`d")->count, 1u);
  EXPECT_EQ(tabulex::entry_count(), 5u);
}

TEST_F(Tabulex, ReferencesBeforeTheFirstFileLine) {
  lines({"early 5", "~a.c", "early 6"});
  const Entry* e = symbol("early");
  ASSERT_EQ(e->count, 2u);
  EXPECT_EQ(tabulex::entry(e->refs[0].file), tabulex::find("", tabulex::kKindFile));
  EXPECT_EQ(tabulex::entry(e->refs[1].file), tabulex::find("a.c", tabulex::kKindFile));
}

TEST_F(Tabulex, EntryTableHolds16000) {
  tabulex::data_line("~first.c");
  for (std::uint32_t i = 0; i < tabulex::kMaxEntries - 2; ++i) tabulex::data_line("s" + std::to_string(i) + " 1");
  tabulex::data_line("~last.c");  // files count too: this is the 16000th
  EXPECT_EQ(tabulex::entry_count(), tabulex::kMaxEntries);
  tabulex::data_line("s7 2");  // known names still take references
  EXPECT_EQ(symbol("s7")->count, 2u);
  testing::internal::CaptureStderr();
  try {
    tabulex::data_line("one_more 3");
    FAIL() << "the 16001st entry was accepted";
  } catch (const test::Exit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find("(309)"), std::string::npos);
  EXPECT_EQ(tabulex::entry_count(), tabulex::kMaxEntries);
}

TEST_F(Tabulex, LongListsAreReportedEachTimeTheyGrow) {
  tabulex::data_line("~a.c");
  std::string line;
  auto add = [&](int from, int to) {
    for (int i = from; i <= to; ++i) tabulex::data_line("busy " + std::to_string(i));
  };
  testing::internal::CaptureStderr();
  add(1, 5420);  // lists of 20, 40, ... 5420 grow silently
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  add(5421, 5441);  // full at 5420 and again at 5440
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  EXPECT_NE(err.find("(674) symbol busy has more than 5415 references (warning)\n"), std::string::npos) << err;
  const Entry* e = symbol("busy");
  ASSERT_EQ(e->count, 5441u);
  EXPECT_EQ(e->capacity, 5460u);
  EXPECT_EQ(e->refs[5440].line, 5441);
}

// Large data files are read in pieces, with the name, its hash and the number taken in one
// scan; the table must come out as data_line builds it from the same lines, whatever the
// bytes, the separators and the numbers, and for lines that span pieces.
TEST_F(Tabulex, ReadDataBuildsTheTableDataLineBuilds) {
  std::vector<std::string> data;
  const std::string seps[] = {" ", "\t", "  ", "\r", "\v", " -", " +", " \r", ""};
  const std::string numbers[] = {"7", "0", "99999", "123456789012", "4294967296", "-12", "5x", ""};
  for (int i = 0; i < 3000; ++i) {
    if (i % 97 == 0) data.push_back("~f" + std::to_string(i % 5) + (i % 2 ? "\r" : ""));
    std::string name = i % 3 ? "" : "#";
    for (int j = 0; j < 1 + i % 23; ++j) {
      const int c = 1 + (i * 7 + j * 13) % 255;  // every byte but NUL, white space among them
      if (c != '\n') name += static_cast<char>(c);
    }
    data.push_back(name + seps[i % 9] + numbers[i % 8]);
  }
  data.push_back(std::string(3 << 20, 'L') + " 9");  // longer than a piece
  data.push_back("");
  data.push_back("#");
  data.push_back("tail 3");  // no line end after it

  const auto table = [] {
    std::string t;
    for (std::uint32_t i = 0; i < tabulex::entry_count(); ++i) {
      const Entry* e = tabulex::entry(i);
      EXPECT_EQ(tabulex::find(e->text(), e->kind()), e);  // hashed as name_hash hashes
      t += std::to_string(e->kind()) + ' ' + std::string(e->text()) + ':';
      for (std::uint32_t k = 0; k < e->count; ++k)
        t += ' ' + std::to_string(e->refs[k].file) + '/' + std::to_string(e->refs[k].line) + '/' +
             std::to_string(e->refs[k].flags);
      t += '\n';
    }
    return t;
  };
  for (const std::string& l : data) tabulex::data_line(l);
  const std::string expected = table();
  tabulex::reset();

  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::fputs(data[i].c_str(), f);
    if (i + 1 < data.size()) std::fputc('\n', f);
  }
  std::rewind(f);
  tabulex::read_data(f, "data");
  std::fclose(f);
  EXPECT_EQ(table(), expected);
  EXPECT_GT(tabulex::entry_count(), 2000u);
}

}  // namespace
