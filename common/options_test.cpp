/*
 * Checks how option words are matched to table rows and how -Wn[!] is read under four rules. The
 * first test sends words through option_apply to a handler that records what it was given. The
 * second calls warn_level_option directly and looks at the effects: the level left, the text on
 * stderr and whether a warning then fails the run. The alert state outlives a call, so it is reset
 * before each case.
 */
#include "common/options.h"

#include <gtest/gtest.h>

#include <string>

#include "common/alert.h"
#include "common/alert_testing.h"
#include "common/msgno.h"
#include "test_env.h"

namespace {

std::string g_seen;
// The '|' shows where the word was split, so "-F|" means the handler ran with an empty value.
void note(std::string_view value, std::string_view word) {
  g_seen = std::string(word) + "|" + std::string(value);
}

// The order matters: if "-F" stood before "-FILL", it would take "-FILL=1" with the value "ILL=1".
constexpr Option kTable[] = {
    {"-FILL", "", "", note, Letters::any, Takes::rest, 4},
    {"-F", "", "", note, Letters::exact},
    {"-HELP", "", "", note, Letters::any, Takes::nothing},
    {"-x", "", "", note, Letters::exact, Takes::nothing},
    {"--edf=", "", "", note, Letters::any},
};

TEST(Options, AWordFindsTheFirstRowItIsWrittenAs) {
  struct Case { std::string_view word; std::string_view seen; };
  constexpr Case kCases[] = {
      {"-FILL=FF@0-1", "-FILL=FF@0-1|=FF@0-1"},
      {"-fill=1", "-fill=1|=1"},        // either letter case
      {"-FIL=1", "-FIL=1|=1"},          // four characters of -FILL are enough
      {"-FIX", "-FIX|IX"},              // three are not: the next row takes it
      {"-fx", ""},                      // -F is exact
      {"-F", "-F|"},
      {"-help", "-help|"},
      {"-HELPX", ""},                   // takes nothing after its text
      {"-HEL", ""},                     // and has no abbreviation
      {"-x", "-x|"},
      {"-X", ""},
      {"-xy", ""},
      {"--EDF=cat.txt", "--EDF=cat.txt|cat.txt"},
      {"-", ""},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.word);
    // Cleared so that a refused word cannot pass on the text of the case before; an empty seen
    // expects both a false return and no handler call.
    g_seen.clear();
    EXPECT_EQ(option_apply(kTable, c.word), !c.seen.empty());
    EXPECT_EQ(g_seen, c.seen);
  }
}

constexpr WarnRule kLinum{};
// A low without clamp refuses instead of adjusting: -12 is reported and the level stays, while -9
// is still accepted.
constexpr WarnRule kRomform{.number = WarnRule::Number::strict, .bad = WarnRule::Bad::report,
                            .bad_msg = MSG_W_NOT_NUMBER, .low = -9, .low_msg = MSG_LEVEL_TOO_LOW};
// A bad value is dropped silently, yet the '!' of "-Wx!" still counts because bang_first keeps its
// default.
constexpr WarnRule kDefrin{.number = WarnRule::Number::strict, .bad = WarnRule::Bad::keep};
// zero_digit looks at the first character, so "-0" is refused though it reads as 0; clamping turns
// 12 into 9 and -12 into -9.
constexpr WarnRule kRomweave{.bad = WarnRule::Bad::report, .bad_msg = MSG_UNKNOWN_OPTION, .bad_msg_word = true,
                             .zero_digit = true, .low = -9, .high = 9, .clamp = true, .bang_first = false};

class WarnOption : public ::testing::Test {
 protected:
  void SetUp() override {
    alert_reset_for_tests();
    test::set_env("QRV_ERR_FILE", VOLC_SOURCE_DIR "/dat/en_msgs.txt");
  }
  void TearDown() override {
    test::unset_env("QRV_ERR_FILE");
    alert_reset_for_tests();
  }
};

// The level left set, the message given, and whether a shown warning then fails the run.
TEST_F(WarnOption, EachToolsRuleReadsTheSameWordsItsOwnWay) {
  // No case sets 7 itself, so finding it afterwards shows that the option left the level alone.
  constexpr int kKept = 7;  // the level before the option
  struct Case { const WarnRule* rule; const char* word; int level; const char* message; bool fails; };
  const Case cases[] = {
      {&kLinum, "-W3", 3, "", false},          {&kLinum, "-w2!", 2, "", true},
      {&kLinum, "-Wx", 0, "", false},          {&kLinum, "-W", 0, "", false},
      {&kLinum, "-W+4", 4, "", false},         {&kLinum, "-W-12", -12, "", false},
      {&kLinum, "-Wx!", 0, "", true},          {&kLinum, "-W99999999999", 2147483647, "", false},
      {&kRomform, "-W3", 3, "", false},        {&kRomform, "-Wx!", kKept, "(393)", true},
      {&kRomform, "-W+4", kKept, "(393)", false}, {&kRomform, "-W-12", kKept, "(523) warning level -12", false},
      {&kRomform, "-W-", 0, "", false},        {&kRomform, "-W-9!", -9, "", true},
      {&kDefrin, "-W5", 5, "", false},         {&kDefrin, "-Wx!", kKept, "", true},
      {&kDefrin, "-W-x", 0, "", false},        {&kDefrin, "-W 4", kKept, "", false},
      {&kRomweave, "-W3!", 3, "", true},       {&kRomweave, "-W0", 0, "", false},
      {&kRomweave, "-W-0", kKept, "(168) unknown option -W-0", false},
      {&kRomweave, "-Wx!", kKept, "(168)", false},
      {&kRomweave, "-W12", 9, "", false},      {&kRomweave, "-W-12", -9, "", false},
      {&kRomweave, "-W 4", 4, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    alert_reset_for_tests();
    alert_set_level(kKept);
    ::testing::internal::CaptureStderr();
    const std::string_view word = c.word;
    warn_level_option(word.substr(2), word, *c.rule);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Relies on alert_set_level returning the level it replaces; the same call lowers the level
    // for the warning below.
    EXPECT_EQ(alert_set_level(-100), c.level);
    if (*c.message) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
    // Counted before that warning is given, because an error reported by the option itself also
    // makes the run fail, even without a '!'.
    const unsigned errors = alert_error_count();
    ::testing::internal::CaptureStderr();
    alert_msg(MSG_BAD_SOURCE_DATE_EPOCH, "x");  // a warning, shown at level -100
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(alert_failed() != 0, c.fails || errors > 0);
  }
}

}  // namespace
