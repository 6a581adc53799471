/*
 * Exercises the numbered diagnostics from outside: a test writes a small catalogue to disk, loads
 * it, raises messages by number and compares the bytes that reach standard error. The fixture
 * gives each test a scratch directory, a cleared environment and a module put back to its starting
 * state, so counters, limits and layouts do not leak from one test to the next. Where the run
 * should end, the exit arrives as a test::Exit exception; the capture helper keeps the text
 * written until then in last_err and passes the exception on.
 */
#include "common/alert.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "common/alert_testing.h"
#include "test_env.h"
#include "test_exit.h"

namespace fs = std::filesystem;

namespace {

// Without a registry value the locale picks the language (and with it the catalogue and the
// reason texts), so the caller's own locale is put aside for each test and given back after.
constexpr const char* kLocaleVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

class Alert : public ::testing::Test {
 protected:
  fs::path dir;
  std::string last_err;  // what was written before an exit escaped
  // An empty optional means the caller had the variable unset, which differs from being set to an
  // empty string.
  std::optional<std::string> caller_locale[std::size(kLocaleVariables)];
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's files. Tests
    // within one process reuse the name, which works because TearDown deletes the directory.
    dir = fs::temp_directory_path() / ("alert_test_" + std::to_string(::getpid()));
    fs::create_directories(dir / "dat");
    for (const char* v : {"QRV_ERR_FORMAT", "QRV_WARN_FORMAT", "QRV_MSG_FORMAT", "QRV_ERR_FILE", "QRV_REGISTRY"}) test::unset_env(v);
    for (std::size_t i = 0; i < std::size(kLocaleVariables); ++i) {
      if (const char* v = std::getenv(kLocaleVariables[i])) caller_locale[i] = v;
      test::unset_env(kLocaleVariables[i]);
    }
    alert_reset_for_tests();
  }
  void TearDown() override {
    // Position providers registered by a test may point at locals of its body, which are gone by
    // now, so the module has to forget them before another message is composed.
    alert_reset_for_tests();
    fs::remove_all(dir);
    for (const char* v : {"QRV_ERR_FORMAT", "QRV_WARN_FORMAT", "QRV_MSG_FORMAT", "QRV_ERR_FILE", "QRV_REGISTRY"}) test::unset_env(v);
    // Variables that were absent at the start need no action here, since SetUp already left them
    // unset.
    for (std::size_t i = 0; i < std::size(kLocaleVariables); ++i)
      if (caller_locale[i]) test::set_env(kLocaleVariables[i], caller_locale[i]->c_str());
  }
  // Binary mode keeps each newline a single byte on every platform, so line lengths are those of
  // the literals. The temporary stream closes at the end of its statement, so the file is complete
  // before its path is handed back.
  std::string write(const std::string& name, const std::string& text) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  // A failed ASSERT_EQ leaves just this helper, not the calling test, so the test carries on
  // without its catalogue and later checks fail too.
  void use(const std::string& catalogue) { ASSERT_EQ(alert_catalogue(write("cat.txt", catalogue).c_str()), 1); }
  // Runs f and returns what it wrote to standard error.
  template <class F>
  std::string err(F f) {
    ::testing::internal::CaptureStderr();
    try {
      f();
    } catch (...) {
      // The capture has to be closed on this path as well, because the test framework allows one
      // stderr capture at a time. The return value is lost when an exception passes through, hence
      // the copy in last_err.
      last_err = ::testing::internal::GetCapturedStderr();
      throw;
    }
    return ::testing::internal::GetCapturedStderr();
  }
};

// Each entry is a number, a kind and a text. The kind is a letter (E, F, M) or a warning level: 30
// has level 2 and passes the starting threshold of 0, while 31 has level -1 and shows once the
// threshold is lowered.
const char* kCatalogue =
    "# test catalogue\n"
    "12 E Cannot open %s\n"
    "13 F Out of memory for %s\n"
    "30 2 Ignored option %s\n"
    "31 -1 Low warning\n"
    "40 M Done\n"
    "41 M Note %d\n"
    "5 0 Warning five\n"
    "7 M Message seven\n"
    "8 E Error eight\n"
    "60 E can't read: %m, giving up on %s\n";

// Numbers far apart, a number given twice (the later line wins) and the highest number.
TEST_F(Alert, CatalogueEntriesAreFoundByNumberAndTheLaterLineWins) {
  use("9999 E last %s\n5 E first\n200 M plain\n5 F again\n10000 E top\n");
  EXPECT_EQ(alert_kind_of(5), ALERT_FATAL);
  EXPECT_EQ(alert_kind_of(200), ALERT_MESSAGE);
  EXPECT_EQ(alert_kind_of(9999), ALERT_ERROR);
  EXPECT_EQ(alert_kind_of(10000), ALERT_ERROR);
  // Probes zero, the neighbours of existing entries, the first number past the highest, and a
  // value too big for a signed 32-bit integer, so that neither a gap nor an out-of-range number
  // finds an entry.
  for (unsigned n : {0u, 4u, 6u, 199u, 201u, 9998u, 10001u, 4000000000u}) EXPECT_EQ(alert_kind_of(n), ALERT_NONE) << n;
  EXPECT_EQ(err([] { alert_msg(9999, "x"); }), "(9999) last x\n");
  // Another catalogue replaces the whole of the first.
  use("7 E seven\n");
  EXPECT_EQ(alert_kind_of(5), ALERT_NONE);
  EXPECT_EQ(alert_kind_of(7), ALERT_ERROR);
}

TEST_F(Alert, PlainLayoutWithAndWithoutPosition) {
  use(kCatalogue);
  EXPECT_EQ(err([] { alert_msg(12, "x.obj"); }), "(12) Cannot open x.obj\n");
  unsigned line = 7;
  alert_position("a.c", &line, nullptr, nullptr);
  EXPECT_EQ(err([] { alert_msg(12, "x.obj"); }), "a.c: 7: (12) Cannot open x.obj\n");
  // A message of kind M gets the position but no number, and it leaves the error count at the two
  // raised above.
  EXPECT_EQ(err([] { alert_msg(40); }), "a.c: 7: Done\n");
  EXPECT_EQ(alert_error_count(), 2u);
  EXPECT_EQ(alert_failed(), 1);
}

TEST_F(Alert, WarningsAreFilteredByThresholdAndCounted) {
  use(kCatalogue);
  EXPECT_EQ(err([] { EXPECT_EQ(alert_msg(30, "-q"), 1); }), "(30) Ignored option -q (warning)\n");
  EXPECT_EQ(alert_warning_count(), 1u);
  alert_set_level(3);
  EXPECT_EQ(err([] { EXPECT_EQ(alert_msg(30, "-q"), 0); }), "");
  EXPECT_EQ(alert_warning_count(), 1u);
  // The one warning shown so far is counted, yet it does not make the run a failure until
  // alert_warnings_fail is switched on below.
  EXPECT_EQ(alert_failed(), 0);
  alert_set_level(-1);
  alert_warnings_fail(1);
  EXPECT_EQ(err([] { alert_msg(31); }), "(31) Low warning (warning)\n");
  EXPECT_EQ(alert_failed(), 1);
}

TEST_F(Alert, ConfiguredLayoutsAndTheirConversions) {
  use(kCatalogue);
  unsigned line = 3;
  const char* text = "abcdefgh";
  const char* start = text;
  const char* pos = text + 5;
  // The column is the distance from line start to read position: pos is text + 5, so %c prints 5.
  // Pointers to the variables are registered, as the values are read when a message is composed.
  alert_position("a.c", &line, &start, &pos);
  alert_set_component("romform");
  alert_set_formats("%f:%l:%c: %n %s", "W %n %s [%a]", "msg: %s%%");
  alert_use_formats(1);
  EXPECT_EQ(err([] { alert_msg(12, "x"); }), "a.c:3:5: 12 Cannot open x\n");
  EXPECT_EQ(err([] { alert_msg(30, "y"); }), "W 30 Ignored option y [romform]\n");
  EXPECT_EQ(err([] { alert_msg(41, -2); }), "msg: Note -2%\n");
  // The environment overrides the program's layout at each call.
  test::set_env("QRV_ERR_FORMAT", "E:%s");
  alert_set_formats("%f:%l:%c: %n %s", nullptr, nullptr);
  EXPECT_EQ(err([] { alert_msg(12, "z"); }), "E:Cannot open z\n");
  // With configured layouts switched off the plain layout returns, even though QRV_ERR_FORMAT is
  // still set.
  alert_use_formats(0);
  EXPECT_EQ(err([] { alert_msg(12, "z"); }), "a.c: 3: (12) Cannot open z\n");
}

TEST_F(Alert, SystemErrorTextReplacesPercentM) {
  use(kCatalogue);
  // %m takes its text from errno and uses up no argument, so the %s after it still receives the
  // first one, f.obj.
  errno = ENOENT;
  EXPECT_EQ(err([] { alert_msg(60, "f.obj"); }), "(60) can't read: No such file or directory, giving up on f.obj\n");
  errno = 0;
  EXPECT_EQ(err([] { alert_msg(60, "f.obj"); }), "(60) can't read: , giving up on f.obj\n");
}

TEST_F(Alert, SuppressionListsSpareErrors) {
  use(kCatalogue);
  alert_disable("5,7, 8");
  EXPECT_EQ(err([] { EXPECT_EQ(alert_msg(5), 0); }), "");
  EXPECT_EQ(err([] { EXPECT_EQ(alert_msg(7), 0); }), "");
  EXPECT_EQ(err([] { alert_msg(8); }), "(8) Error eight\n");
  // An entry of 0 silences warnings as a group: 30 would pass the threshold but is now hidden,
  // while message 40 still appears.
  alert_disable("0");
  EXPECT_EQ(err([] { alert_msg(30, "w"); alert_msg(31); }), "");
  EXPECT_EQ(err([] { alert_msg(40); }), "Done\n");
}

TEST_F(Alert, MalformedLinesAreReportedAndLoadingGoesOn) {
  std::string longline = "70 E " + std::string(250, 'a') + "REST\n";  // 305 characters: the rest is a line of its own
  std::string cat = "50 W Text\nnot-a-line\n\n-4 E negative\n10001 E too big\n" + longline + "71 E After\n";
  std::string path = write("bad.txt", cat);
  std::string out = err([&] { alert_catalogue(path.c_str()); });
  for (unsigned l : {1u, 2u, 3u, 4u, 5u, 7u}) {
    SCOPED_TRACE(l);
    EXPECT_NE(out.find("Malformed error information on line " + std::to_string(l) + ", in file " + path + "\n"),
              std::string::npos);
  }
  EXPECT_EQ(out.find("line 6,"), std::string::npos);
  EXPECT_EQ(out.find("line 8,"), std::string::npos);
  // An unknown kind letter still shows, as a warning that is neither counted nor filtered.
  alert_set_level(100);
  EXPECT_EQ(err([] { alert_msg(50); }), "(50) Text (warning)\n");
  EXPECT_EQ(alert_warning_count(), 0u);
  EXPECT_EQ(err([] { alert_msg(71); }), "(71) After\n");
  EXPECT_EQ(err([] { alert_msg(70); }).size(), std::string("(70) \n").size() + 250);
}

TEST_F(Alert, ErrorLimitEndsTheRun) {
  use(kCatalogue);
  alert_set_limit(2);
  EXPECT_EQ(err([] { alert_msg(8); alert_msg(8); }), "(8) Error eight\n(8) Error eight\n");
  // The limit is the number of errors tolerated: with 2, the third error is still printed and then
  // ends the run. The throw is caught inside the lambda, so err returns the text normally.
  std::string out = err([] { EXPECT_THROW(alert_msg(8), test::Exit); });
  EXPECT_EQ(out, "(8) Error eight\ntoo many errors (3)\n");
}

TEST_F(Alert, LimitZeroAndNegativeLimit) {
  use(kCatalogue);
  alert_set_limit(0);
  std::string out = err([] { EXPECT_THROW(alert_msg(8), test::Exit); });
  EXPECT_EQ(out, "(8) Error eight\ntoo many errors (1)\n");
  alert_reset_for_tests();
  use(kCatalogue);
  // A negative limit means no limit, whereas 0 above ended the run at the first error.
  alert_set_limit(-1);
  err([] { for (int i = 0; i < 50; ++i) alert_msg(8); });
  EXPECT_EQ(alert_error_count(), 50u);
}

TEST_F(Alert, FatalEndsTheRunAfterTheLine) {
  use(kCatalogue);
  try {
    err([] { alert_msg(13, "pages"); });
    FAIL() << "no exit";
  } catch (const test::Exit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(last_err, "(13) Out of memory for pages\n");
}

TEST_F(Alert, UnknownNumberFallsBackThenGetsTheGenericText) {
#ifdef _WIN32
  GTEST_SKIP() << "the registry stand-in is not used on Windows (the wine tests use the real registry)";
#endif
  use(kCatalogue);
  EXPECT_EQ(err([] { alert_msg(999); }),
            "(999) An error, warning or message was generated, but no description is available\n");
  EXPECT_EQ(alert_failed(), 1);
  // With an installation directory, the English catalogue there is the fallback.
  alert_reset_for_tests();
  write("dat/en_msgs.txt", "999 M From the fallback\n");
  // Each line of the registry file holds key, value name, type and data, separated by bars. The
  // instdir value leads to dat/en_msgs.txt, which is consulted because the loaded catalogue has no
  // 999.
  write("reg.txt", "HKLM\\Software\\ZELTRIX Software\\VOLC\\qest\\9.60\\PL1|instdir|REG_SZ|" + dir.string() + "\n");
  test::set_env("QRV_REGISTRY", (dir / "reg.txt").string().c_str());
  use(kCatalogue);
  EXPECT_EQ(err([] { alert_msg(999); }), "From the fallback\n");
}

TEST_F(Alert, NumbersThatMustEndTheRunDoSoWithoutACatalogue) {
  use("1 M unrelated\n");
  EXPECT_THROW(err([] { alert_msg(420); }), test::Exit);
  EXPECT_EQ(last_err, "(420) An error, warning or message was generated, but no description is available\n");
}

// A catalogue may soften a number that must end the run, or any number a caller cannot go past:
// the text is the catalogue's, the run still ends after it, even when the number is suppressed.
TEST_F(Alert, FatalNumbersEndTheRunWhateverTheCatalogueSays) {
  struct Case {
    const char* catalogue;
    unsigned number;
    bool forced;  // raised with alert_fatal
    const char* shown;
  };
  // Numbers 420 and 141 end the run even through alert_msg, while 12 does so because alert_fatal
  // raises it. The expected texts carry the number and no "(warning)" suffix, even for kind M or a
  // warning level.
  const Case cases[] = {
      {"420 E softened\n", 420, false, "(420) softened\n"},
      {"141 2 as a warning %s %s\n", 141, false, "(141) as a warning input a.obj\n"},
      {"141 M as a message %s %s\n", 141, false, "(141) as a message input a.obj\n"},
      {"12 E plain error %s %s\n", 12, true, "(12) plain error input a.obj\n"},
      {"12 5 plain warning %s %s\n", 12, true, "(12) plain warning input a.obj\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catalogue);
    alert_reset_for_tests();
    use(c.catalogue);
    alert_disable("12,141");
    alert_set_level(9);
    EXPECT_THROW(err([&c] {
                   if (c.forced) alert_fatal(c.number, "input", "a.obj");
                   alert_msg(c.number, "input", "a.obj");
                 }),
                 test::Exit);
    EXPECT_EQ(last_err, c.shown);
  }
}

TEST_F(Alert, LanguageSelectsTheCatalogue) {
#ifdef _WIN32
  GTEST_SKIP() << "the registry stand-in is not used on Windows (the wine tests use the real registry)";
#endif
  write("dat/en_msgs.txt", "12 E english\n");
  write("dat/de_msgs.txt", "12 E deutsch\n");
  write("dat/fr_msgs.txt", "12 E francais\n");
  struct Case { const char* value; const char* expected; };
  // Values 7 and 12 select the German and French files. An unmapped value such as 1 gives English,
  // and so does 12 stored as a string, because the type must be REG_DWORD.
  const Case cases[] = {{"REG_DWORD|7", "deutsch"}, {"REG_DWORD|12", "francais"}, {"REG_DWORD|9", "english"},
                        {"REG_DWORD|1", "english"}, {"REG_SZ|12", "english"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    alert_reset_for_tests();
    write("reg.txt", std::string("HKEY_LOCAL_MACHINE\\Software\\ZELTRIX Software\\VOLC\\qest\\9.60|language|") + c.value +
                         "\nSoftware\\ZELTRIX Software\\VOLC\\qest\\9.60\\PL1|instdir|REG_EXPAND_SZ|%ALERT_TEST_DIR%\n");
    // The instdir data is of the expandable type, so this variable must be set before the message
    // below makes the module look for its catalogue.
    test::set_env("ALERT_TEST_DIR", dir.string().c_str());
    test::set_env("QRV_REGISTRY", (dir / "reg.txt").string().c_str());
    EXPECT_EQ(err([] { alert_msg(12); }), std::string("(12) ") + c.expected + "\n");
  }
}

TEST_F(Alert, QrvErrFileIsTheSecondChoice) {
  test::set_env("QRV_ERR_FILE", write("env.txt", "12 M from env\n").c_str());
  EXPECT_EQ(err([] { alert_msg(12); }), "from env\n");
}

TEST_F(Alert, AlertTextAndPrintf) {
  use(kCatalogue);
  EXPECT_EQ(err([] { alert_text(77, "-2", "custom %s", "w"); }), "");  // below threshold 0
  EXPECT_EQ(err([] { alert_text(77, "2", "custom %s", "w"); }), "(77) custom w (warning)\n");
  alert_set_level(5);
  EXPECT_EQ(err([] { EXPECT_EQ(alert_text(77, "3", "hidden"), 0); }), "");
  EXPECT_EQ(err([] { alert_text(78, "M", "shown at level 10"); }), "shown at level 10\n");
  // The call adds its own newline, so a format that already ends in one yields an empty line.
  EXPECT_EQ(err([] { alert_printf("Could not open error description file %s\n", "x"); }),
            "Could not open error description file x\n\n");
  // The level 2 warning shown above through alert_text did not raise the counter.
  EXPECT_EQ(alert_warning_count(), 0u);
}

TEST_F(Alert, HostileCatalogueTextsNeitherCrashNorReadPastArguments) {
  use("90 E %s %s %s %d %n %*.*s %99999d %lld %p %c %\n"
      "91 E " + std::string(240, '%') + "s\n");
  std::string out = err([] { alert_msg(90, 5); alert_msg(91); alert_msg(90); });
  // The single argument fills the first %s, and the second %s, having none left, prints nothing:
  // "(90) 5" plus two blanks makes the eight characters compared.
  EXPECT_EQ(out.substr(0, 8), "(90) 5  ");
  EXPECT_LE(out.size(), 3 * 2048u);
}

TEST_F(Alert, LinesAreCutAtTheirBuffers) {
  use("95 E %s\n");
  std::string big(5000, 'x');
  std::string out = err([&] { alert_msg(95, big); });
  // Number and text together are cut at 511 characters: "(95) " takes 5, leaving 506 for the
  // argument, and the newline comes on top.
  EXPECT_EQ(out, "(95) " + std::string(511 - 5, 'x') + "\n");
  std::string name(3000, 'f');
  alert_position(name.c_str(), nullptr, nullptr, nullptr);
  out = err([&] { alert_msg(95, "y"); });
  // With a long position prefix the whole line is cut instead, to 2047 bytes including the
  // newline, which must survive the cut.
  EXPECT_EQ(out.size(), 2047u);
  EXPECT_EQ(out.back(), '\n');
}

// The preprocessor's caret display: its file name and line are 16-bit units.
const std::uint16_t* g_file16;
const std::uint16_t* g_start16;
const std::uint16_t* g_pos16;
int g_echoes;
// The hook takes no arguments, so the calls are counted in a global. The echoed text is fixed, and
// its leading tab is matched by the tab that opens each expected caret line.
void echo_line() {
  ++g_echoes;
  std::fputs("\tab\tcd\n", stderr);
}

TEST_F(Alert, CaretMarksTheColumnWithTabs) {
  use("12 E bad thing\n40 M note\n");
  static const std::uint16_t name[] = {'x', '.', 'c', 0};
  static const std::uint16_t line[] = {'a', 'b', '\t', 'c', 'd', '\n', 0};
  g_file16 = name;
  g_start16 = line;
  // The read position is one past the marked character. Here a and b fill columns 0 and 1 and the
  // tab moves on to 8, so eight blanks precede the caret.
  g_pos16 = line + 4;  // just after 'c', which is displayed at column 8
  unsigned lineno = 4;
  alert_position16(&g_file16, &lineno, &g_start16, &g_pos16);
  alert_caret(echo_line);
  alert_set_component("preprocessor");
  EXPECT_EQ(err([] { alert_msg(12); }), "\tab\tcd\n\t        ^ (12) bad thing\n");
  g_pos16 = line + 1;  // 'a' at column 0
  EXPECT_EQ(err([] { alert_msg(12); }), "\tab\tcd\n\t^ (12) bad thing\n");
  // A position outside the line gives the usual prefix, without echo.
  g_pos16 = line;
  EXPECT_EQ(err([] { alert_msg(12); }), "x.c: 4: (12) bad thing\n");
  EXPECT_EQ(err([] { alert_msg(40); }), "x.c: 4: note\n");
  EXPECT_EQ(g_echoes, 2);
  alert_use_formats(1);
  alert_set_formats("%f|%l|%c|%a|%s", nullptr, nullptr);
  g_pos16 = line + 4;
  // A configured layout replaces the caret display, so nothing is echoed. Here %c counts units
  // from the line start, giving 4 rather than display column 8.
  EXPECT_EQ(err([] { alert_msg(12); }), "x.c|4|4|preprocessor|bad thing\n");
}

TEST_F(Alert, CaretTextBeforeTheCaretWhenItFits) {
  use("12 E bad\n");
  static const std::uint16_t line[] = {'\t', '\t', 'x', 'y', 0};
  g_start16 = line;
  g_pos16 = line + 3;  // just after 'x' at column 16
  g_file16 = nullptr;
  alert_position16(&g_file16, nullptr, &g_start16, &g_pos16);
  alert_caret(echo_line);
  // The text goes left of the caret when there is room: seven blanks, the eight characters of
  // "(12) bad" and one blank fill columns 0 to 15, leaving the caret at 16.
  EXPECT_EQ(err([] { alert_msg(12); }), "\tab\tcd\n\t       (12) bad ^\n");
}

}  // namespace
