// The DTMF detection conditions both DTMF benchmarks measure: the 16 keys ten
// times each, at a level, twist or frequency offset per condition.
#pragma once

namespace dtmfbench {

inline constexpr const char* kKeys = "0123456789ABCD*#";
inline constexpr int kRounds = 10;

struct Condition {
  const char* name;
  double low_dbm0, twist_db, offset_pct;  // low tone level; high minus low; both frequencies moved
};
inline constexpr Condition kConditions[] = {
    {"level_-36", -36, 0, 0}, {"level_-30", -30, 0, 0}, {"level_-24", -24, 0, 0},
    {"level_-18", -18, 0, 0}, {"level_-12", -12, 0, 0}, {"level_-6", -6, 0, 0},
    {"twist_+4", -16, 4, 0},  {"twist_-4", -16, -4, 0}, {"twist_+8", -16, 8, 0},
    {"twist_-8", -16, -8, 0}, {"dev_+1.5", -16, 0, 1.5}, {"dev_-1.5", -16, 0, -1.5},
    {"dev_+3.5", -16, 0, 3.5}, {"dev_-3.5", -16, 0, -3.5},
};

}  // namespace dtmfbench
