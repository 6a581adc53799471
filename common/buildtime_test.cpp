/*
 * Checks the parser alone on a table of texts, then the whole path from the environment variable
 * through the calendar fields to the written text and the warning. The code under test keeps its
 * first reading of the variable, so the fixture resets that state around each run test, and a test
 * sets the variable before its first call. Warnings are compared as exact text captured from
 * standard error, with the English catalogue named by the fixture.
 */
#include "common/buildtime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "common/alert.h"
#include "common/alert_testing.h"
#include "test_env.h"

namespace {

TEST(Buildtime, OnlyDigitsUpToTheYear9999AreATime) {
  struct Case { const char* text; bool ok; std::time_t value; };
  const Case cases[] = {
      {"0", true, 0},           {"1700000000", true, 1700000000}, {"00042", true, 42},
      {"253402300799", true, 253402300799},  // 9999-12-31 23:59:59
      {"253402300800", false, 0}, {"99999999999999999999999999", false, 0},  // no wrap-around
      {"", false, 0}, {"-1", false, 0}, {"+5", false, 0}, {" 5", false, 0}, {"5 ", false, 0},
      {"5\n", false, 0}, {"1e9", false, 0}, {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // 99 is none of the expected values, so a parse that returned true without storing its result
    // would fail below.
    std::time_t t = 99;
    EXPECT_EQ(buildtime_parse(c.text, t), c.ok);
    if (c.ok) {
      EXPECT_EQ(t, c.value);
    }
  }
}

class BuildtimeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    alert_reset_for_tests();
    buildtime_reset_for_tests();
    test::set_env("QRV_ERR_FILE", VOLC_SOURCE_DIR "/dat/en_msgs.txt");
  }
  void TearDown() override {
    test::unset_env("SOURCE_DATE_EPOCH");
    test::unset_env("QRV_ERR_FILE");
    buildtime_reset_for_tests();
    alert_reset_for_tests();
  }
};

// The fixed time is shown in UTC whatever the local zone, so every machine writes the same text.
TEST_F(BuildtimeRun, AWellFormedValueIsTheTimeOfTheRunInUtc) {
  test::set_env("SOURCE_DATE_EPOCH", "86399");
  // In a POSIX zone text the sign is reversed: this zone is five hours ahead of UTC, so 86399 in
  // local time would show 04:59:59 on 2 January.
  test::set_env("TZ", "XYZ-5");
  tzset();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(buildtime_now(), 86399);
  EXPECT_TRUE(buildtime_fixed());
  EXPECT_EQ(buildtime_ctime(buildtime_now()), "Thu Jan  1 23:59:59 1970\n");
  EXPECT_EQ(buildtime_calendar(0).tm_hour, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  test::unset_env("TZ");
  tzset();
}

TEST_F(BuildtimeRun, AMalformedValueIsOneWarningAndTheClockIsUsed) {
  test::set_env("SOURCE_DATE_EPOCH", "12 o'clock");
  ::testing::internal::CaptureStderr();
  const std::time_t before = std::time(nullptr);
  const std::time_t now = buildtime_now();
  // The second call must stay silent: another warning would break the exact comparison of err.
  buildtime_now();
  EXPECT_FALSE(buildtime_fixed());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(now, before);
  EXPECT_EQ(err, "(431) SOURCE_DATE_EPOCH \"12 o'clock\" is not a decimal number of seconds; "
                 "the current time is used (warning)\n");
  EXPECT_EQ(alert_failed(), 0);
}

TEST_F(BuildtimeRun, WithoutTheVariableTheClockIsUsedSilently) {
  ::testing::internal::CaptureStderr();
  const std::time_t before = std::time(nullptr);
  EXPECT_GE(buildtime_now(), before);
  EXPECT_FALSE(buildtime_fixed());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
