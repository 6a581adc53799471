// symtrim: the name list, the flag rule in both byte orders, and the replacement step,
// whose failures must leave every input as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/alert.h"
#include "common/alert_testing.h"
#include "common/outfile.h"
#include "objfile/decode.h"
#include "symtrim/symtrim.h"
#include "test_env.h"
#include "test_exit.h"
#include "tools/mkobj.h"

namespace fs = std::filesystem;

namespace {

// Turns a textual description into the bytes of its records. A bad description is recorded as a
// test failure, but the test goes on with whatever bytes there are.
std::vector<std::uint8_t> build(const std::string& desc) {
  std::vector<std::uint8_t> out;
  mkobj::Error err;
  EXPECT_TRUE(mkobj::build(desc, out, err)) << err.text;
  return out;
}

symtrim::Args parse(std::vector<std::string> words) {
  std::vector<char*> argv{const_cast<char*>("symtrim")};
  // The names in the returned Args are views into these words and its files are pointers to them,
  // so the words must outlive the call. The next call replaces them: an Args may be used only
  // until then.
  static std::vector<std::string> keep;
  keep = std::move(words);
  for (auto& w : keep) argv.push_back(w.data());
  symtrim::Args a;
  symtrim::parse_args(int(argv.size()), argv.data(), a);
  return a;
}

// Copies the used part of the array into strings, so the result stays valid after a later parse.
std::vector<std::string> names_of(const symtrim::Args& a) {
  return {a.names.v.begin(), a.names.v.begin() + long(a.names.n)};
}

TEST(Args, NamesAndFiles) {
  EXPECT_EQ(names_of(parse({"-foo,bar"})), names_of(parse({"-foo", "-bar"})));
  // A trailing comma, a lone "-" and doubled commas all give empty pieces, and these must not take
  // up places in the list.
  EXPECT_EQ(names_of(parse({"-foo,", "-", "-,a,,b"})), (std::vector<std::string>{"foo", "a", "b"}));
  auto a = parse({"-x", "f.obj", "-y", "g.obj"});
  EXPECT_EQ(names_of(a), std::vector<std::string>{"x"});
  ASSERT_EQ(a.files.size(), 3u);  // the first file ends the options
  EXPECT_STREQ(a.files[1], "-y");
  EXPECT_EQ(names_of(parse({"--foo"})), std::vector<std::string>{"-foo"});
  // disl= and emax= are common options here (any case); msgdisable= is a name like any other.
  EXPECT_EQ(names_of(parse({"--msgdisable=5", "--DISL=", "--Emax=20", "-x"})),
            (std::vector<std::string>{"-msgdisable=5", "x"}));
  // The limit is tested from both sides: the hundredth name sets overflow, and with it removed the
  // remaining 99 just fit. Each parse fills a fresh Args, so the flag does not carry over.
  std::vector<std::string> many;
  for (int i = 0; i < 100; ++i) many.push_back("-n" + std::to_string(i));
  EXPECT_TRUE(parse(many).names.overflow);
  many.pop_back();
  EXPECT_FALSE(parse(many).names.overflow);
}

TEST(Localise, OnlyGlobalDefinedStackAndRedirectSymbolsThatMatch) {
  struct Case {
    const char* name;
    std::uint16_t flags, expect;
  };
  // The bit 0x10 goes only when 0x02 and 0x04 are both clear. So 0x0011 becomes 0x0001 and 0x0018
  // becomes 0x0008, while 0x0012 and 0x0016 stay. 0x0110 shows that the high byte is kept. "__foo"
  // does not match because only one underscore is dropped, which leaves "_foo".
  const Case cases[] = {
      {"foo", 0x0010, 0x0000},  {"_foo", 0x0010, 0x0000}, {"_foo", 0x0016, 0x0016},
      {"foo", 0x0000, 0x0000},  {"foo", 0x0012, 0x0012},  {"foo", 0x0011, 0x0001},
      {"foo", 0x0018, 0x0008},  {"foo", 0x0017, 0x0017},  {"foo", 0x0110, 0x0100},
      {"__foo", 0x0010, 0x0010}, {"fo", 0x0010, 0x0010},  {"Foo", 0x0010, 0x0010},
  };
  // No other parse may come before the last use of args in this test, since its names point into
  // the words parse keeps.
  auto args = parse({"-foo"});
  for (const char* order : {"little", "big"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(order) + " " + c.name + " " + std::to_string(c.flags));
      char desc[128];
      // Two entries with the same name and flags share one body. Their first strings differ in
      // length, so the second is changed correctly only if the walk finds where the first one
      // ends.
      std::snprintf(desc, sizeof desc, "order %s; SYM u32:1 u16:%u \"\" \"%s\" u32:2 u16:%u \"t\" \"%s\"", order,
                    unsigned(c.flags), c.name, unsigned(c.flags), c.name);
      auto rec = build(desc);
      // localise takes the body alone, so the three header bytes are dropped.
      std::vector<std::uint8_t> body(rec.begin() + 3, rec.end());
      const auto bo = std::string(order) == "big" ? objfile::ByteOrder::big() : objfile::ByteOrder::little();
      symtrim::localise(body, bo, args.names);
      objfile::Body b(body, bo);
      // The changed body is read back in order: each read_sym starts where the one before it
      // stopped.
      auto e1 = objfile::read_sym(b);
      auto e2 = objfile::read_sym(b);
      EXPECT_EQ(e1.flags, c.expect);
      EXPECT_EQ(e2.flags, c.expect);
      EXPECT_EQ(e1.value, 1u);
    }
  }
  // The low byte is the second byte of the field in a big-endian module.
  auto rec = build("order big; SYM u32:0 u16:0x0010 \"\" \"foo\"");
  // The u32 fills bytes 0 to 3 and the flags bytes 4 and 5. In big-endian order 0x0010 is stored
  // as 00 10, so it is byte 5 that has to change.
  std::vector<std::uint8_t> body(rec.begin() + 3, rec.end());
  symtrim::localise(body, objfile::ByteOrder::big(), args.names);
  EXPECT_EQ(body[4], 0x00);
  EXPECT_EQ(body[5], 0x00);
  // A name that runs past the body is left alone.
  auto cut = build("SYM u32:0 u16:0x10 \"\" nonul:\"foo\"");
  // The name has no terminating NUL, so reading the entry fails and localise stops before it
  // compares names. The flag, in byte 4 in little-endian order, keeps its 0x10 although "foo" is
  // in the list.
  std::vector<std::uint8_t> cbody(cut.begin() + 3, cut.end());
  symtrim::localise(cbody, objfile::ByteOrder::little(), args.names);
  EXPECT_EQ(cbody[4], 0x10);
}

// Files in a fresh directory, with TEMP pointing into it.
class Replace : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name in the path keeps the tests of this class apart, and anything an earlier run
    // left there is removed first.
    dir_ = fs::temp_directory_path() / ("symtrim_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tmp");
    test::set_env("TEMP", (dir_ / "tmp").string().c_str());
    // The catalogue is loaded once: the diagnostics module keeps its catalogues for good.
    static bool loaded = [] {
      alert_reset_for_tests();
      if (const char* d = std::getenv("VOLC_DAT")) alert_catalogue((std::string(d) + "/en_msgs.txt").c_str());
      return true;
    }();
    (void)loaded;
    // The error count keeps growing through the process, so run compares it with this starting
    // value. It is taken after the reset above, which would otherwise make it stale.
    errors_before_ = alert_error_count();
    // Clears the byte order that symtrim carries from file to file, so that no test depends on the
    // one before it.
    symtrim::reset_for_tests();
  }
  void TearDown() override {
    // The rename hook outlives the test object; left in place, it would act on the next test too.
    outfile_set_rename_for_tests(nullptr);
    test::unset_env("TEMP");
    fs::remove_all(dir_);
  }
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    auto p = (dir_ / name).string();
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    return p;
  }
  // A file that cannot be opened gives an empty vector, so comparing with the expected bytes also
  // fails when the input has disappeared.
  static std::vector<std::uint8_t> read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  // 0 or 1 as the run's errors (counted since the test began), 100 + status for a fatal end.
  int run(std::vector<std::string> words) {
    // The words are taken by value: this gives argv writable strings that live until symtrim::run
    // is done.
    std::vector<char*> argv{const_cast<char*>("symtrim")};
    for (auto& w : words) argv.push_back(w.data());
    try {
      symtrim::run(int(argv.size()), argv.data());
      return alert_error_count() > errors_before_ ? 1 : 0;
    } catch (const test::Exit& e) {
      // A fatal message ends in a test::Exit exception here, so status 1 becomes 101 and cannot be
      // confused with the 1 of a run that reported errors and went on.
      return 100 + e.status;
    }
  }
  fs::path dir_;
  unsigned errors_before_ = 0;
};

// The two modules differ only in the flag 0x10 of "_main", which the option -main reaches through
// the leading underscore.
const char* kModule = "IDENT order:little \"m\"; SYM u32:0 u16:0x10 \"t\" \"_main\"; END";
const char* kLocal = "IDENT order:little \"m\"; SYM u32:0 u16:0x00 \"t\" \"_main\"; END";

TEST_F(Replace, AcrossFileSystemsTheRewrittenFileIsCopiedIntoPlace) {
#ifdef _WIN32
  GTEST_SKIP() << "needs POSIX permissions";
#endif
  const auto a = write("a.obj", build(kModule));
  fs::permissions(a, fs::perms(0640));
  // The hook returns an errno value, 0 for success. With EXDEV for every call no rename can
  // succeed, so the new content has to arrive by copying.
  outfile_set_rename_for_tests([](const char*, const char*) { return EXDEV; });
  EXPECT_EQ(run({"-main", a}), 0);
  EXPECT_EQ(read(a), build(kLocal));
  EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 2);  // a.obj and tmp/ only
}

TEST_F(Replace, AFailedMoveLeavesTheInputAndGoesOnWithTheNextFile) {
  const auto a = write("a.obj", build(kModule));
  const auto b = write("b.obj", build(kModule));
  // Only the move onto a.obj is refused; for b.obj the hook does a real rename.
  outfile_set_rename_for_tests([](const char* s, const char* t) {
    if (std::string(t).ends_with("a.obj")) return EACCES;
#ifdef _WIN32
    std::remove(t);  // rename does not replace an existing file here
#endif
    return std::rename(s, t) == 0 ? 0 : errno;
  });
  ::testing::internal::CaptureStderr();
  // The result is 1 and not 101: a failed commit is reported without ending the program, so b.obj
  // still gets its turn.
  EXPECT_EQ(run({"-main", a, b}), 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("(460)"), std::string::npos) << err;
  EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
  EXPECT_EQ(read(a), build(kModule));
  EXPECT_EQ(read(b), build(kLocal));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 3);  // no copy left beside them
}

TEST_F(Replace, FatalRecordsLeaveTheInputUntouched) {
  struct Case {
    const char* desc;
    const char* msg;
  };
  // In the first case a good IDENT record has already gone to the temporary file when SYM is
  // refused, so a partial copy exists and must not replace the input. In the second the declared
  // length alone is enough: it is reported as too long, not as a body cut short.
  const Case cases[] = {{"IDENT order:little \"m\"; SYM fill:513:0; END", "(381) SYM record"},
                        {"SYM len=0x8000", "(381) SYM record"},
                        {"END len=20", "(382)"},
                        {"COND_EXPR op:end; END", "(380)"},
                        {"0", "(380)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc);
    const auto bytes = build(c.desc);
    // Each case writes the same path again, which replaces the bytes of the case before.
    const auto a = write("a.obj", bytes);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run({"-main", a}), 101);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.msg), std::string::npos);
    EXPECT_EQ(read(a), bytes);
  }
}

}  // namespace
