/*
 * Checks the text built for --help and how --help and --version end a run. The first test builds
 * help texts from a table of accepted options and searches them for the entries expected or left
 * out. The second passes argument vectors to startup, catches test::Exit to learn the status and
 * compares the captured standard output. What startup registers outlives the call, so each case
 * resets it first, and the closing checks use the registration the last case leaves behind.
 */
#include "common/startup.h"

#include <gtest/gtest.h>

#include <string>

#include "common/alert_testing.h"
#include "test_exit.h"

namespace {

// -T is listed under its second field, -Tn, while -X has an empty one and is listed as itself.
constexpr Option kRows[] = {
    {"-T", "-Tn", "tab width"},
    {"-X", "", "two lines\nof help"},
    {"-Q", "", ""},  // accepted, not offered
};

TEST(Startup, HelpListsTheToolsRowsThenTheCommonOptionsItsRowAccepts) {
  struct Case { CommonOptionRow row; bool edf, emax, msgdisable, disl, ver; };
  const Case cases[] = {
      {{}, true, true, true, true, true},
      {{LongOpt::ignored, LongOpt::ignored, LongOpt::no, LongOpt::no, true}, false, false, false, false, true},
      {{LongOpt::yes, LongOpt::deferred, LongOpt::yes, LongOpt::no, true}, true, true, true, false, true},
      {{LongOpt::no, LongOpt::no, LongOpt::no, LongOpt::no, false}, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    const ProgramInfo info{"tool", "Usage: tool\n", "  -a                own text\n", &c.row, kRows};
    const std::string h = startup_help_text(info);
    SCOPED_TRACE(h);
    // rfind limited to position 0 makes this a prefix test. Help text starts at column 20, and so
    // does the second line of the -X row.
    EXPECT_EQ(h.rfind("Usage: tool\n\nOptions:\n  -a                own text\n"
                      "  -Tn               tab width\n"
                      "  -X                two lines\n                    of help\n", 0), 0u);
    EXPECT_EQ(h.find("-Q"), std::string::npos);
    EXPECT_EQ(h.find("--edf=") != std::string::npos, c.edf);
    EXPECT_EQ(h.find("--emax=") != std::string::npos, c.emax);
    EXPECT_EQ(h.find("--msgdisable=list") != std::string::npos, c.msgdisable);
    EXPECT_EQ(h.find("--disl=") != std::string::npos, c.disl);
    // The trailing space keeps --version from matching.
    EXPECT_EQ(h.find("--ver ") != std::string::npos, c.ver);
    EXPECT_NE(h.find("  --help            print this help and exit\n"
                     "  --version         print the version and exit\n"), std::string::npos);
  }
}

// What the argument vector holds decides whether the run ends at start-up, and with what.
TEST(Startup, HelpAndVersionEndTheRunWithStatusZeroWhereverTheyStand) {
  const ProgramInfo info{.name = "tool", .usage = "Usage: tool\n"};
  struct Case { std::vector<std::string> args; std::string out_start; };
  const Case cases[] = {
      {{"--help"}, "Usage: tool\n"},
      {{"-x", "file", "--HELP"}, "Usage: tool\n"},
      {{"--version", "--help"}, "tool VOLC 9.60 PL1\n"},
      {{"--Version"}, "tool VOLC 9.60 PL1\n"},
      {{"--helpme", "--vers", "-help", "help"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    startup_reset_for_tests();
    alert_reset_for_tests();
    std::vector<char*> argv{const_cast<char*>("tool")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    // Stays -1 when startup returns instead of throwing test::Exit.
    int status = -1;
    try {
      // argc leaves out the closing null: {"--help"} makes three entries and an argc of 2.
      startup(int(argv.size() - 1), argv.data(), info);
    } catch (const test::Exit& e) {
      status = e.status;
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.out_start.empty() ? -1 : 0);
    EXPECT_EQ(out.rfind(c.out_start, 0), 0u);
    // An empty prefix matches whatever was printed, so these cases need the exact comparison as
    // well.
    if (c.out_start.empty()) {
      EXPECT_EQ(out, "");
    }
  }
  // Once registered, the common option reader answers them too (words from a command file).
  int status = -1;
  ::testing::internal::CaptureStdout();
  try {
    common_option("--version", CommonOptionRow{});
  } catch (const test::Exit& e) {
    status = e.status;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "tool VOLC 9.60 PL1\n");
  EXPECT_EQ(status, 0);
  // Forgets the program, so the same word is no longer recognised.
  startup_reset_for_tests();
  EXPECT_EQ(common_option("--version", CommonOptionRow{}), CommonResult::unknown);
}

}  // namespace
