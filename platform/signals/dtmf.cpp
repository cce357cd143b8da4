// DTMF key sequences.
#include "platform/signals/signals.h"

namespace plat::signals {

bool DtmfFrequencies(char key, double* low_hz, double* high_hz) {
  static constexpr char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};
  static constexpr double kRow[4] = {697.0, 770.0, 852.0, 941.0};
  static constexpr double kCol[4] = {1209.0, 1336.0, 1477.0, 1633.0};
  if (key >= 'a' && key <= 'd') key = static_cast<char>(key - 'a' + 'A');
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (kKeys[r][c] == key) {
        *low_hz = kRow[r];
        *high_hz = kCol[c];
        return true;
      }
  return false;
}

std::vector<int16_t> DtmfSequence(std::string_view keys, const DtmfParams& params) {
  const size_t on = static_cast<size_t>(params.on_ms > 0 ? params.on_ms : 0) * kSampleRate / 1000;
  const size_t off = static_cast<size_t>(params.off_ms > 0 ? params.off_ms : 0) * kSampleRate / 1000;
  const double scale = 1.0 + params.offset_pct / 100.0;
  std::vector<int16_t> out;
  out.reserve(keys.size() * (on + off));
  for (char k : keys) {
    double lo = 0, hi = 0;
    if (!DtmfFrequencies(k, &lo, &hi)) return {};
    const std::vector<int16_t> tone =
        DualTone(lo * scale, hi * scale, params.level_dbm0, params.twist_db, on);
    out.insert(out.end(), tone.begin(), tone.end());
    out.insert(out.end(), off, 0);
  }
  return out;
}

}  // namespace plat::signals
