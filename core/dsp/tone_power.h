// Power of one frequency, or of a few at once, in a run of samples
// (Goertzel, floating point).
#pragma once

#include <cmath>
#include <cstdint>

namespace cardcore {

// The energies at M frequencies in one pass over the samples. Each is scaled
// so that a sine of amplitude A over n samples gives about A^2 n / 2, the
// same as the sum of its squares: the share of a block's energy at hz[m] is
// out[m] / sum of x[i]^2.
template <int M>
inline void ToneEnergies(const int16_t* x, int n, const double (&hz)[M], double (&out)[M],
                         double sample_rate = 8000.0) {
  double c[M], s1[M], s2[M];
  for (int m = 0; m < M; ++m) {
    c[m] = 2.0 * std::cos(2.0 * M_PI * hz[m] / sample_rate);
    s1[m] = 0;
    s2[m] = 0;
  }
  for (int i = 0; i < n; ++i) {
    for (int m = 0; m < M; ++m) {
      const double s0 = x[i] + c[m] * s1[m] - s2[m];
      s2[m] = s1[m];
      s1[m] = s0;
    }
  }
  for (int m = 0; m < M; ++m) out[m] = 2.0 * (s1[m] * s1[m] + s2[m] * s2[m] - c[m] * s1[m] * s2[m]) / n;
}

// The energy at one frequency, scaled as above.
inline double ToneEnergy(const int16_t* x, int n, double hz, double sample_rate = 8000.0) {
  const double one[1] = {hz};
  double out[1];
  ToneEnergies(x, n, one, out, sample_rate);
  return out[0];
}

}  // namespace cardcore
