// Power of one frequency in a run of samples (Goertzel, floating point).
#pragma once

#include <cmath>
#include <cstdint>

namespace cardcore {

// Scaled so that a sine of amplitude A over n samples gives about A^2 n / 2,
// the same as the sum of its squares: the share of a block's energy at hz is
// ToneEnergy(x, n, hz) / sum of x[i]^2.
inline double ToneEnergy(const int16_t* x, int n, double hz, double sample_rate = 8000.0) {
  const double c = 2.0 * std::cos(2.0 * M_PI * hz / sample_rate);
  double s1 = 0, s2 = 0;
  for (int i = 0; i < n; ++i) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return 2.0 * (s1 * s1 + s2 * s2 - c * s1 * s2) / n;
}

}  // namespace cardcore
