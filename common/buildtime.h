// The time a tool writes as the time of the run: SOURCE_DATE_EPOCH (a decimal number of
// seconds since 1970-01-01 00:00:00 UTC) when it is set and well-formed, so that two runs
// from the same inputs give the same bytes; else the clock.
//
// Adopting it: call buildtime_now() wherever std::time(nullptr) gave the time that is
// written (a date in a file, a module time, __DATE__); format it with buildtime_calendar()
// or buildtime_ctime(), which give UTC for a SOURCE_DATE_EPOCH time (the same text on every
// machine) and local time for the clock. A malformed value (not only digits, empty, or past
// the year 9999) is reported once, as warning 431, and the clock is used.
#pragma once
#include <ctime>
#include <string>

std::time_t buildtime_now();
// True when buildtime_now() comes from SOURCE_DATE_EPOCH.
bool buildtime_fixed();
// The calendar fields of t: UTC when the time is fixed, local time otherwise.
std::tm buildtime_calendar(std::time_t t);
// "Wed Jun 30 21:49:08 1993\n" for t, in the zone of buildtime_calendar.
std::string buildtime_ctime(std::time_t t);

// The value SOURCE_DATE_EPOCH gives, when it is well-formed (for tests and for callers
// that check a value of their own).
bool buildtime_parse(const char* text, std::time_t& out);

void buildtime_reset_for_tests();
