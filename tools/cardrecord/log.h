// Logging of the recording service: one line per message on standard error,
// "<time> <level>: <text>", written whole so that lines of several threads
// never interleave. Any thread may log; the level may change at any time
// (settings reload).
#pragma once

#include <cstdarg>

namespace cardrecord {

enum class Level { kError = 0, kWarning = 1, kInfo = 2, kDebug = 3 };

// "error", "warning", "info", "debug"; false for anything else.
bool ParseLevel(const char* text, Level* out);
void SetLogLevel(Level level);
bool LogEnabled(Level level);

void Log(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#define CR_ERROR(...) ::cardrecord::Log(::cardrecord::Level::kError, __VA_ARGS__)
#define CR_WARN(...) ::cardrecord::Log(::cardrecord::Level::kWarning, __VA_ARGS__)
#define CR_INFO(...) ::cardrecord::Log(::cardrecord::Level::kInfo, __VA_ARGS__)
#define CR_DEBUG(...)                                                                   \
  do {                                                                                  \
    if (::cardrecord::LogEnabled(::cardrecord::Level::kDebug))                          \
      ::cardrecord::Log(::cardrecord::Level::kDebug, __VA_ARGS__);                      \
  } while (0)

}  // namespace cardrecord
