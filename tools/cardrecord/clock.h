// Wall-clock times of the call log: milliseconds since 1970 (UTC) and their
// ISO 8601 text with milliseconds, e.g. 2026-12-18T09:30:05.120Z.
#pragma once

#include <cstdint>
#include <string>

namespace cardrecord {

int64_t WallNowMs();
int64_t MonoNowMs();
std::string IsoTime(int64_t wall_ms);
// Parses what IsoTime writes; false for anything else.
bool ParseIsoTime(const std::string& text, int64_t* wall_ms);
// "YYYY-MM-DD" and "HHMMSS" of a time, UTC (folder and file names).
std::string DayName(int64_t wall_ms);
std::string TimeOfDayName(int64_t wall_ms);

}  // namespace cardrecord
