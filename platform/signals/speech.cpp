// Speech-like test signal: voiced syllables and pauses.
#include "platform/signals/signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plat::signals {
namespace {

struct Rng {  // xorshift64*, seeded through splitmix-style mixing
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {
    if (s == 0) s = 1;
  }
  double Uniform(double lo, double hi) {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    const uint64_t r = s * 0x2545F4914F6CDD1Dull;
    return lo + (hi - lo) * static_cast<double>(r >> 11) / 9007199254740992.0;
  }
};

// Two-pole resonator at f with bandwidth bw (Hz).
struct Resonator {
  double a1 = 0, a2 = 0, g = 0, y1 = 0, y2 = 0;
  void Set(double f, double bw) {
    const double r = std::exp(-std::numbers::pi * bw / kSampleRate);
    a1 = 2.0 * r * std::cos(2.0 * std::numbers::pi * f / kSampleRate);
    a2 = -r * r;
    g = 1.0 - r;
  }
  double Step(double x) {
    const double y = g * x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

}  // namespace

std::vector<int16_t> SpeechLike(double dbm0, size_t count, uint64_t seed) {
  Rng rng(seed);
  std::vector<double> acc(count, 0.0);
  size_t n = 0;
  int syllable = 0;
  while (n < count) {
    const size_t len = static_cast<size_t>(rng.Uniform(0.12, 0.32) * kSampleRate);
    const double f0_start = rng.Uniform(100.0, 200.0);
    const double f0_end = f0_start * rng.Uniform(0.75, 1.3);
    Resonator f1, f2;
    f1.Set(rng.Uniform(300.0, 800.0), 90.0);
    f2.Set(rng.Uniform(900.0, 2400.0), 130.0);
    const size_t attack = static_cast<size_t>(0.025 * kSampleRate);
    double phase = 1.0;  // fires a glottal pulse on the first sample
    for (size_t i = 0; i < len && n < count; ++i, ++n) {
      const double f0 = f0_start + (f0_end - f0_start) * static_cast<double>(i) / len;
      phase += f0 / kSampleRate;
      double x = 0.02 * rng.Uniform(-1.0, 1.0);  // a little breath
      if (phase >= 1.0) {
        phase -= 1.0;
        x += 1.0;
      }
      const double y = f1.Step(x) + 0.6 * f2.Step(x);
      double env = 1.0;
      if (i < attack) env = std::sin(0.5 * std::numbers::pi * i / attack);
      if (len - i < attack) env = std::sin(0.5 * std::numbers::pi * (len - i) / attack);
      acc[n] = y * env * env;
    }
    ++syllable;
    // short pauses between syllables, a longer one every few syllables
    const double pause = (syllable % 5 == 0) ? rng.Uniform(0.3, 0.6) : rng.Uniform(0.04, 0.15);
    n += static_cast<size_t>(pause * kSampleRate);
  }
  double sum = 0.0;
  for (double v : acc) sum += v * v;
  const double rms = count ? std::sqrt(sum / count) : 0.0;
  const double gain = rms > 0.0 ? RmsFromDbm0(dbm0) / rms : 0.0;
  std::vector<int16_t> out(count);
  std::transform(acc.begin(), acc.end(), out.begin(), [&](double v) { return Saturate16(v * gain); });
  return out;
}

}  // namespace plat::signals
