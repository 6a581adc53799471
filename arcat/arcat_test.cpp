/*
 * The tests run the whole librarian inside the test process: they write module files or raw
 * library bytes, call arcat_execute with a made-up command line, and compare exit status, both
 * output streams and the bytes on disk. Input modules come from textual descriptions through
 * mkobj, or are plain text for p-code. The fixture gives each test an empty current directory and
 * a fixed run time, so library bytes and file counts are predictable. The librarian keeps its
 * state in globals, so run resets them before every run; only the files carry over from one run to
 * the next.
 */
#include "arcat/arcat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_exit.h"
#include "tools/mkobj.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int status = 0;
  std::string out, err;
};

// File names in the tests are relative, so the fixture moves the process into its own directory.
// The process id in the name keeps parallel test processes apart.
class Arcat : public ::testing::Test {
 protected:
  fs::path old_cwd, dir;
  void SetUp() override {
    old_cwd = fs::current_path();
    dir = fs::temp_directory_path() / ("arcat_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    arcat::arcat_reset_for_tests();
    // Set after the reset, because a reset of the io state drops the fixed time as well.
    arcat::set_run_time_for_tests(0x01020304);
  }
  void TearDown() override {
    arcat::arcat_reset_for_tests();
    // The process leaves the directory before it is removed; some systems refuse to delete the
    // current directory of a process.
    fs::current_path(old_cwd);
    fs::remove_all(dir);
  }
  // A failing ASSERT leaves only this helper, not the calling test, which then goes on without the
  // file.
  static void obj(const std::string& name, const std::string& description) {
    std::vector<std::uint8_t> bytes;
    mkobj::Error e;
    ASSERT_TRUE(mkobj::build(description, bytes, e)) << e.line << ": " << e.text;
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before a
    // run opens the file.
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  static void text(const std::string& name, const std::string& content) {
    std::ofstream(name, std::ios::binary) << content;
  }
  // A file that can't be opened gives an empty string, the same as an empty file.
  static std::string bytes_of(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  // One run on a fresh process state (the IDENT orders are per run).
  static Result run(std::vector<std::string> args, std::uint64_t fail_after = 0) {
    arcat::arcat_reset_for_tests();
    arcat::set_run_time_for_tests(0x01020304);
    // The write limit lives in the same state that a reset clears, so it is armed last. The
    // default 0 leaves it off.
    arcat::io_fail_writes_after_for_tests(fail_after);
    args.insert(args.begin(), "arcat");
    // The pointers lead into the strings of args, so args must not change from here until the run
    // is over. The closing null is not counted in argc.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Result r;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Fatal errors don't return from arcat_execute; they arrive as an exception carrying the exit
    // status, so both ways of ending fill the same field.
    try {
      r.status = arcat::arcat_execute(int(args.size()), argv.data());
    } catch (const test::Exit& e) {
      r.status = e.status;
    }
    std::fflush(stdout);
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    // A run that only reads can end with its library handles open; they are closed before the test
    // touches the files.
    arcat::arcat_cleanup();
    return r;
  }
  // Counts the entries of the current directory itself, without descending, so a leftover
  // temporary beside the library shows up as one too many.
  static std::size_t files_in_dir() {
    return std::size_t(std::distance(fs::directory_iterator("."), fs::directory_iterator()));
  }
};

// One defined global and one external symbol: the low digits of 0x10 and 0x16 are the index types
// 0 (D) and 6 (U).
const char* kA = "SYM u32:0 u16:0x10 \"text\" \"_f\" u32:0 u16:0x16 \"\" \"_g\"; END";

TEST_F(Arcat, OneModuleLibraryByteForByte) {
  obj("a.obj", kA);
  ASSERT_EQ(run({"r", "x.lib", "a.obj"}).status, 0);
  const std::string module = bytes_of("a.obj");
  // Lengths are given because the literals hold zero bytes. Each symbol takes type, name and zero,
  // 1 + 2 + 1 = 4, so the list is 8; the directory is 12 fixed + 6 for the name + 8 = 26.
  std::string want("\x1a\x00\x01\x00"                 // directory size 26, one module
                   "\x08\x00\x02\x00",                // symbol list size 8, two symbols
                   8);
  // Only the low byte of the size is filled in, so the module must stay below 256 bytes.
  want += char(module.size()) + std::string("\0\0\0", 3);
  want += std::string("\x04\x03\x02\x01", 4);         // the run time
  want += std::string("a.obj\0\0_f\0\6_g\0", 14);
  EXPECT_EQ(bytes_of("x.lib"), want + module);
}

// One cell of the s listing.
std::string cell(char letter, const std::string& name, bool last) {
  // A cell is 14 characters plus a two-space gap, or a newline in the last column. A name longer
  // than 12 would be cut here.
  std::string c = std::string(1, letter) + " " + name;
  c.resize(14, ' ');
  return c + (last ? "\n" : "  ");
}

// Which SYM entries are indexed, read in the module's own byte order.
TEST_F(Arcat, IndexesGlobalDefinedCommonAndExternOnly) {
  for (const char* order : {"", "IDENT order:big \"m68k\";"}) {
    SCOPED_TRACE(order);
    std::string d = std::string(order) +
                    "SYM u32:1 u16:0x10 \"t\" \"_def\" u32:0 u16:0x11 \"\" \"_stack\" u32:0 u16:0x12 \"\" \"_com\""
                    "    u32:0 u16:0x06 \"\" \"_local_ext\" u32:0 u16:0x00 \"t\" \"_local\" u32:0 u16:0x13 \"\" \"_reg\";"
                    "SYM u32:0 u16:0x16 \"\" \"_ext\"; END; raw hex:FFFF";
    obj("m.obj", d);
    fs::remove("x.lib");
    ASSERT_EQ(run({"r", "x.lib", "m.obj"}).status, 0);
    Result r = run({"s", "x.lib"});
    // Width 80 holds four cells and only three are used, so each keeps its gap and the newline
    // comes separately.
    EXPECT_EQ(r.out, "m.obj           " + cell('D', "_def", false) + cell('C', "_com", false) + cell('U', "_ext", false) + "\n");
    // Bytes after END are not part of the module.
    EXPECT_EQ(fs::file_size("x.lib") + 2, 4 + 12 + 6 + 18 + fs::file_size("m.obj"));
  }
}

TEST_F(Arcat, RejectsMalformedModulesAndKeepsTheLibrary) {
  struct Case {
    const char* description;
    const char* message;
  };
  // A null message marks an accepted module. The text record's payload is 4 for the number, 2 for
  // the name and its zero, and the fill: 504 makes 510 and is refused, 503 makes 509 and passes.
  const Case cases[] = {
      {"TEXT u32:0 \"t\" fill:504:0; END", "record too long: 3+510"},
      {"TEXT u32:0 \"t\" fill:503:0; END", nullptr},  // 509 is still accepted
      {"24 hex:00; END", "unknown record type: 24"},
      {"0; END", "unknown record type: 0"},
      {"SYM u32:0 u16:0x10 \"\" \"_f\" len=40", "incomplete symbol record"},
      {"IDENT order:little \"m\" len=40", "incomplete ident record"},
      {"IDENT hex:0001", "incomplete ident record"},
      {"TEXT u32:0 \"t\" len=40", "incomplete record"},
      {"SYM u32:0 u16:0x10 \"\" \"_f\"", "no end record found"},
      {"SYM u32:0 u16:0x10 \"\" \"_f\"; raw hex:0100", "no end record found"},
  };
  obj("good.obj", kA);
  ASSERT_EQ(run({"r", "x.lib", "good.obj"}).status, 0);
  std::string before = bytes_of("x.lib");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    obj("bad.obj", c.description);
    // Warnings are off so that the error stream holds the error message alone and can be compared
    // whole.
    Result r = run({"-w", "r", "x.lib", "bad.obj"});
    if (!c.message) {
      EXPECT_EQ(r.status, 0) << r.err;
      // The accepted module has changed the library, so later cases are compared with the new
      // bytes.
      before = bytes_of("x.lib");
      continue;
    }
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "Bad object code format: bad.obj: " + std::string(c.message) + "\n");
    EXPECT_EQ(bytes_of("x.lib"), before);
    // The three are good.obj, bad.obj and x.lib.
    EXPECT_EQ(files_in_dir(), 3u);  // no temporary file left
  }
}

TEST_F(Arcat, IdentOrdersMustMatchAcrossTheRun) {
  obj("le.obj", "IDENT order:little \"m\"; SYM u32:0 u16:0x10 \"\" \"_a\"; END");
  obj("le2.obj", "IDENT order:little \"other\"; SYM u32:0 u16:0x10 \"\" \"_b\"; END");
  obj("be.obj", "IDENT order:big \"m\"; SYM u32:0 u16:0x10 \"\" \"_c\"; END");
  // The two modules differ in the ident name but share the byte order, and that is enough; be.obj
  // below has the same name as le.obj and fails on the order.
  EXPECT_EQ(run({"r", "x.lib", "le.obj", "le2.obj"}).status, 0);
  Result r = run({"r", "y.lib", "le.obj", "be.obj"});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "Bad object code format: be.obj: ident records do not match\n");
  EXPECT_FALSE(fs::exists("y.lib"));
  // A new run starts afresh.
  EXPECT_EQ(run({"r", "y.lib", "be.obj"}).status, 0);
}

TEST_F(Arcat, PcodeModulesAreIndexedByTheirDeclarations) {
  // A "[v" line whose value is 0 does not define its symbol alone, as none.p1 shows below; here _x
  // is listed because an "[i" line names it too. An "[i" line without a "[v" line (_other), the
  // letter s (_s) and a missing letter (_short) give nothing. Leading blanks, tabs and a longer
  // word starting with e are accepted (_t).
  text("m.p1",
       "[v _x 1 0 e\n"
       "[i _other\n"
       "[i _x\n"
       "[v _y 1 2 e\n"
       "[v _z 1 -> 2 3 e\n"
       "[v _w 1 -> 0 3 e\n"
       "[i _w\n"
       "[v _s 1 2 s\n"
       "[v _short 1 2\n"
       "  [v   _t\t1 7 ext\n");
  ASSERT_EQ(run({"r", "x.lib", "m.p1"}).status, 0);
  // Width 100 gives (100 - 16) / 16 = 5 columns, so the fifth symbol ends the line.
  Result r = run({"-p100", "s", "x.lib"});
  EXPECT_EQ(r.out, "m.p1            " + cell('D', "_x", false) + cell('D', "_y", false) + cell('D', "_z", false) +
                       cell('D', "_w", false) + cell('D', "_t", true));
  // The module is the whole file.
  EXPECT_EQ(fs::file_size("x.lib"), 4 + 12 + 5 + 5 * 4 + fs::file_size("m.p1"));
  // The underscore and 511 letters make 512 characters, one over kMaxSymbolLength.
  text("long.p1", "[v _" + std::string(511, 'n') + " 1 2 e\n");
  r = run({"r", "x.lib", "long.p1"});
  EXPECT_EQ(r.err, "Bad object code format: long.p1: symbol name too long\n");
  text("none.p1", "[v _x 1 0 e\n");
  r = run({"r", "x.lib", "none.p1"});
  EXPECT_EQ(r.err, "module none.p1 defines no symbols (warning)\n");
}

TEST_F(Arcat, PcodeLibrariesAreScrambledAfterTheFirstLine) {
  // The first line is 12 bytes with its newline. The 600 letters carry the module past one
  // 512-byte copy block, so the scrambler's state has to survive between blocks.
  const std::string module = "[v _x 1 2 e\n" + std::string(600, 'A') + "\n";
  text("m.p1", module);
  ASSERT_EQ(run({"r", "x.lpp", "m.p1"}).status, 0);
  ASSERT_EQ(run({"r", "x.lib", "m.p1"}).status, 0);
  const std::string lpp = bytes_of("x.lpp"), lib = bytes_of("x.lib");
  ASSERT_EQ(lpp.size(), lib.size());
  // The only module stands at the end of the library, and scrambling keeps lengths, so one offset
  // serves both files.
  const std::size_t start = lib.size() - module.size();
  EXPECT_EQ(lib.substr(start), module);
  EXPECT_EQ(lpp.substr(start, 12), module.substr(0, 12));
  // The byte after the newline is number 1, so it is changed by 1 and the table's 2nd byte.
  EXPECT_EQ(std::uint8_t(lpp[start + 12]), std::uint8_t('A' ^ 1 ^ 0x13));
  // The count wraps at 256 and picks the table's byte modulo 32: bytes 33 and 257 use the
  // same table byte as byte 1.
  EXPECT_EQ(std::uint8_t(lpp[start + 12 + 32]), std::uint8_t('A' ^ 33 ^ 0x13));
  EXPECT_EQ(std::uint8_t(lpp[start + 12 + 256]), std::uint8_t('A' ^ 1 ^ 0x13));
  // The stream runs on across copy blocks: scrambling again gives the module back.
  std::string stored = lpp.substr(start);
  // Scrambling is an exclusive or, so a second pass undoes the first. The first line is unchanged,
  // so the second pass starts at the same newline.
  arcat::Scrambler again(true);
  again.apply(reinterpret_cast<std::uint8_t*>(stored.data()), stored.size());
  EXPECT_EQ(stored, module);
  // Extraction writes the contents as stored.
  fs::remove("m.p1");
  ASSERT_EQ(run({"x", "x.lpp"}).status, 0);
  EXPECT_EQ(bytes_of("m.p1"), lpp.substr(start));
}

TEST_F(Arcat, FailingWriteKeepsTheOldLibrary) {
  obj("a.obj", kA);
  obj("b.obj", "SYM u32:0 u16:0x10 \"\" \"_b\"; TEXT u32:0 \"t\" fill:400:7; END");
  ASSERT_EQ(run({"r", "x.lib", "a.obj"}).status, 0);
  const std::string before = bytes_of("x.lib");
  // The limits stop the run at different depths. With 1, the 4-byte placeholder header already
  // fails; with 20, the header and the 12 fixed bytes of an entry pass, leaving 4, too few for a
  // 6-byte name.
  for (std::uint64_t after : {1u, 20u, 100u, 300u}) {
    SCOPED_TRACE(after);
    Result r = run({"r", "x.lib", "b.obj"}, after);
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "Write error on temp file\n");
    EXPECT_EQ(bytes_of("x.lib"), before);
    EXPECT_EQ(files_in_dir(), 3u);
  }
  // A limit larger than the whole output must not disturb the run.
  EXPECT_EQ(run({"r", "x.lib", "b.obj"}, 100000).status, 0);
  EXPECT_NE(bytes_of("x.lib"), before);
}

TEST_F(Arcat, LibraryFormatErrorsAreReportedNotOverrun) {
  struct Case {
    std::string bytes;
    const char* key;
    int status;
    const char* err;
  };
  const std::string entry("\x04\x00\x01\x00\x05\x00\x00\x00\x00\x00\x00\x00m.o\0\0_a\0", 19);
  // The first file is shorter than the 4-byte header. The 600 letters have no closing zero, and
  // reading stops at 499. In the last case the list size is 2: next_symbol takes the type and one
  // letter, meets the end of the list and returns false, so no symbol is listed and no error
  // raised.
  const Case cases[] = {
      {std::string("\x01", 1), "m", 6, "Bad object code format: x.lib: unexpected end of file\n"},
      {std::string("\x13\x00\x02\x00", 4) + entry, "m", 6, "Bad object code format: x.lib: unexpected end of file\n"},
      {std::string("\x13\x00\x01\x00", 4) + entry, "x", 6, "Bad object code format: x.lib: unexpected end of file\n"},
      {std::string("\xff\x01\x01\x00", 4) + std::string(12, '\0') + std::string(600, 'n'), "m", 6,
       "Bad object code format: x.lib: module name too long\n"},
      // A symbol list size that disagrees with its items ends the list, nothing more.
      {std::string("\x11\x00\x01\x00", 4) + std::string("\x02\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00m.o\0\0_abc\0", 21), "s", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    text("x.lib", c.bytes);
    Result r = run({c.key, "x.lib"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Arcat, ExtractionRefusesNamesOutsideTheCurrentDirectory) {
  struct Case {
    const char* name;
    bool unsafe;
  };
  // Only a component that is exactly ".." is refused, so "..a" and "a.." pass. A backslash
  // separates like a slash, and a drive letter counts as absolute on every platform.
  const Case cases[] = {{"a.obj", false}, {"sub/a.obj", false}, {"..a", false},       {"a..", false},
                        {"/etc/x", true}, {"../x", true},       {"sub/../../x", true}, {"sub\\..\\x", true},
                        {"..", true},     {"C:x.obj", true},    {"\\\\host\\x", true}, {"\\x", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(arcat::unsafe_extract_name(c.name), c.unsafe);
  }
  // A library holding "../evil.obj" and "good.obj": the good one is extracted.
  std::string lib("\x00\x00\x02\x00", 4);
  std::string dirent;
  for (const char* n : {"../evil.obj", "good.obj"}) {
    dirent += std::string("\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00", 12) + n + std::string(1, '\0');
  }
  // The entries take 12 + 12 and 12 + 9 bytes, 45 together, so the low byte of the directory size
  // is enough.
  lib[0] = char(dirent.size());
  // Contents follow in entry order, 3 bytes each. The refused module's "EVL" must still be passed
  // over, or good.obj would receive it.
  text("x.lib", lib + dirent + "EVLGOD");
  Result r = run({"x", "x.lib"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Unsafe module name not extracted: ../evil.obj\n");
  EXPECT_EQ(bytes_of("good.obj"), "GOD");
  EXPECT_FALSE(fs::exists("../evil.obj"));
}

TEST_F(Arcat, SymbolColumnsFollowThePageWidth) {
  struct Case {
    std::uint16_t width;
    int columns;
  };
  // The values fit (width - 16) / 16, truncated toward zero, with 0 raised to 1: 80 gives 64 / 16
  // = 4, 47 gives 31 / 16 = 1, and 15 gives -1 / 16 = 0, hence 1. Width 0 gives -16 / 16 = -1,
  // which stays negative.
  for (const Case& c : {Case{80, 4}, Case{48, 2}, Case{20, 1}, Case{47, 1}, Case{16, 1}, Case{15, 1}, Case{1, 1},
                        Case{0, -1}, Case{65535, 4094}}) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(arcat::symbol_columns(c.width), c.columns);
  }
}

TEST_F(Arcat, DirectoryLimitsAreReportedBeforeAnythingIsReplaced) {
  // 8001 global symbols: more than a module may index.
  std::string d;
  // 400 records of 21 make 8400 symbols, spread out to keep each record within its length limit.
  // Their list would take 57690 bytes, within 16 bits, so it is the symbol count that stops the
  // run, not the list size check with the same message.
  for (int rec = 0; rec < 400; ++rec) {
    d += "SYM";
    for (int i = 0; i < 21; ++i) d += " u32:0 u16:0x16 \"\" \"s" + std::to_string(rec * 21 + i) + "\"";
    d += ";";
  }
  obj("many.obj", d + "END");
  Result r = run({"-w", "r", "x.lib", "many.obj"});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "Too many symbols in many.obj\n");
  EXPECT_FALSE(fs::exists("x.lib"));
  EXPECT_EQ(files_in_dir(), 1u);
  // Two modules of 4000 symbols each: their entries do not fit a 16-bit directory.
  d.clear();
  // 200 records of 20 names of 8 characters give a list of 4000 * 10 = 40000 bytes. An entry is
  // then 12 + 7 + 40000 = 40019: one fits in 65535, two make 80038.
  for (int rec = 0; rec < 200; ++rec) {
    d += "SYM";
    for (int i = 0; i < 20; ++i) d += " u32:0 u16:0x10 \"\" \"sym" + std::to_string(10000 + rec * 20 + i) + "\"";
    d += ";";
  }
  obj("m1.obj", d + "END");
  obj("m2.obj", d + "END");
  EXPECT_EQ(run({"r", "x.lib", "m1.obj"}).status, 0);
  const std::string before = bytes_of("x.lib");
  r = run({"r", "x.lib", "m2.obj"});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "Library directory full: x.lib\n");
  EXPECT_EQ(bytes_of("x.lib"), before);
  // A module name longer than a library entry may hold.
  std::string long_name;
  // Five nested directories of 99 letters and a slash make 500 characters, and "m.obj" brings the
  // name to 505, over the 499 allowed, while each component stays short enough for the file
  // system.
  for (int i = 0; i < 5; ++i) {
    long_name += std::string(99, char('a' + i));
    fs::create_directory(long_name);
    long_name += "/";
  }
  long_name += "m.obj";
  obj(long_name, kA);
  r = run({"r", "x.lib", long_name});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "Module name too long: " + long_name + "\n");
}

}  // namespace
