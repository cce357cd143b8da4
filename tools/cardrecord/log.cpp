#include "tools/cardrecord/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "tools/cardrecord/clock.h"

namespace cardrecord {

namespace {
std::atomic<int> g_level{static_cast<int>(Level::kInfo)};
constexpr const char* kNames[] = {"error", "warning", "info", "debug"};
}  // namespace

bool ParseLevel(const char* text, Level* out) {
  for (int i = 0; i < 4; ++i) {
    if (std::strcmp(text, kNames[i]) == 0) {
      *out = static_cast<Level>(i);
      return true;
    }
  }
  return false;
}

void SetLogLevel(Level level) { g_level.store(static_cast<int>(level), std::memory_order_relaxed); }

bool LogEnabled(Level level) {
  return static_cast<int>(level) <= g_level.load(std::memory_order_relaxed);
}

void Log(Level level, const char* format, ...) {
  if (!LogEnabled(level)) return;
  char line[2048];
  const std::string now = IsoTime(WallNowMs());
  int n = std::snprintf(line, sizeof line, "%s %s: ", now.c_str(), kNames[static_cast<int>(level)]);
  va_list args;
  va_start(args, format);
  const int m = std::vsnprintf(line + n, sizeof line - n - 1, format, args);
  va_end(args);
  n += m < 0 ? 0 : (m >= static_cast<int>(sizeof line - n - 1) ? static_cast<int>(sizeof line - n - 2) : m);
  line[n++] = '\n';
  // One write per line: whole lines even when several threads log at once.
  (void)!write(STDERR_FILENO, line, static_cast<size_t>(n));
}

}  // namespace cardrecord
