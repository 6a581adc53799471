// The time of the run: SOURCE_DATE_EPOCH when it is set and well-formed, else the clock.
// The variable is read once, so that every date of one run is the same.
#include "common/buildtime.h"

#include <cstdint>
#include <cstdlib>

#include "common/alert.h"
#include "common/msgno.h"
#include "common/osdep.h"

namespace {

// 9999-12-31 23:59:59 UTC: the last second that every calendar text can show.
constexpr std::int64_t kLastSecond = 253402300799;

struct State {
  bool read = false;
  bool fixed = false;
  std::time_t fixed_time = 0;
};
State g;

void read_environment() {
  if (g.read) return;
  g.read = true;
  const char* e = std::getenv("SOURCE_DATE_EPOCH");
  if (!e) return;
  if (buildtime_parse(e, g.fixed_time)) {
    g.fixed = true;
    return;
  }
  alert_msg(MSG_BAD_SOURCE_DATE_EPOCH, e);
}

}  // namespace

bool buildtime_parse(const char* text, std::time_t& out) {
  if (!text || !*text) return false;
  std::int64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > kLastSecond) return false;
  }
  out = std::time_t(v);
  return true;
}

std::time_t buildtime_now() {
  read_environment();
  return g.fixed ? g.fixed_time : std::time(nullptr);
}

bool buildtime_fixed() {
  read_environment();
  return g.fixed;
}

std::tm buildtime_calendar(std::time_t t) {
  std::tm tm{};
  const bool utc = buildtime_fixed();
#ifdef _WIN32
  if (utc) gmtime_s(&tm, &t);
  else localtime_s(&tm, &t);
#else
  if (utc) gmtime_r(&t, &tm);
  else localtime_r(&t, &tm);
#endif
  return tm;
}

std::string buildtime_ctime(std::time_t t) { return host_asctime(buildtime_calendar(t)); }

void buildtime_reset_for_tests() { g = State{}; }
