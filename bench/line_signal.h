// The realistic line signal of the detector benchmarks: about 12 s of
// caller-ID in both modulations, digits at two levels and quiet noise, a whole
// number of 160-sample frames.
#pragma once

#include <spandsp.h>

#include <cstdint>

#include "tests/dsp/dsp_signals.h"

namespace dspbench {

using dsptest::Append;
using dsptest::Samples;

inline Samples CallerId(int standard, double peak) { return dsptest::MakeCallerId(standard, 300, 180, peak).signal; }

inline Samples Dtmf(const char* digits, int level) { return dsptest::SpandspDtmf(digits, level, 80, 80); }

// About 12 s of a line: caller-ID in both modulations, digits, quiet noise.
inline const Samples& LineSignal() {
  static const Samples signal = [] {
    Samples s;
    uint32_t seed = 1;
    auto noise = [&](int n, int amp) {
      Samples z(n);
      for (auto& v : z) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % (2 * amp + 1) - amp);
      }
      return z;
    };
    Append(s, noise(4000, 30));
    Append(s, CallerId(ADSI_STANDARD_CLASS, 6000));
    Append(s, noise(8000, 30));
    Append(s, CallerId(ADSI_STANDARD_CLIP, 3000));
    Append(s, noise(4000, 30));
    Append(s, Dtmf("0123456789*#ABCD", -12));
    Append(s, noise(8000, 60));
    Append(s, Dtmf("5551234", -20));
    Append(s, noise(4000, 30));
    s.resize(s.size() / 160 * 160);
    return s;
  }();
  return signal;
}

}  // namespace dspbench
