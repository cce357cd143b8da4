#include "tools/cardrecord/clock.h"

#include <time.h>

#include <cstdio>

namespace cardrecord {

namespace {
int64_t Now(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
tm Utc(int64_t wall_ms) {
  time_t secs = static_cast<time_t>(wall_ms >= 0 ? wall_ms / 1000 : (wall_ms - 999) / 1000);
  tm t{};
  gmtime_r(&secs, &t);
  return t;
}
}  // namespace

int64_t WallNowMs() { return Now(CLOCK_REALTIME); }
int64_t MonoNowMs() { return Now(CLOCK_MONOTONIC); }

std::string IsoTime(int64_t wall_ms) {
  const tm t = Utc(wall_ms);
  const int ms = static_cast<int>(((wall_ms % 1000) + 1000) % 1000);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms);
  return buf;
}

bool ParseIsoTime(const std::string& text, int64_t* wall_ms) {
  int y, mo, d, h, mi, s, ms;
  char z = 0;
  if (text.size() != 24 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &y, &mo, &d, &h, &mi, &s, &ms, &z) != 8 ||
      z != 'Z')
    return false;
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  *wall_ms = static_cast<int64_t>(timegm(&t)) * 1000 + ms;
  return true;
}

std::string DayName(int64_t wall_ms) {
  const tm t = Utc(wall_ms);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buf;
}

std::string TimeOfDayName(int64_t wall_ms) {
  const tm t = Utc(wall_ms);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

}  // namespace cardrecord
