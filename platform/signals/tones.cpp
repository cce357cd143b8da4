// Levels, tones and seeded noise.
#include "platform/signals/signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plat::signals {

void Saturate16Block(const float* in, int16_t* out, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  // As Saturate16 lane by lane: maxpd returns its second operand for a NaN,
  // so NaN and everything at or below -32768 become -32768; minpd clips at
  // 32767; 0.5 with the sign of x added and truncated rounds halves away from
  // zero (-0.0 gives -0.5, which truncates to 0 as -0.0 + 0.5 does). The
  // results lie in range, so the saturating pack keeps them as they are.
  const __m128d lo = _mm_set1_pd(-32768.0), hi = _mm_set1_pd(32767.0);
  const __m128d half = _mm_set1_pd(0.5), sign = _mm_set1_pd(-0.0);
  const auto two = [&](__m128d x) {
    x = _mm_min_pd(_mm_max_pd(x, lo), hi);
    return _mm_cvttpd_epi32(_mm_add_pd(x, _mm_or_pd(half, _mm_and_pd(x, sign))));
  };
  const auto four = [&](__m128 v) {
    return _mm_unpacklo_epi64(two(_mm_cvtps_pd(v)), two(_mm_cvtps_pd(_mm_movehl_ps(v, v))));
  };
  for (; i + 8 <= n; i += 8) {
    const __m128i w = _mm_packs_epi32(four(_mm_loadu_ps(in + i)), four(_mm_loadu_ps(in + i + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), w);
  }
#endif
  for (; i < n; ++i) out[i] = Saturate16(in[i]);
}

double PeakFromDbm0(double dbm0) { return kZeroDbm0Peak * std::pow(10.0, dbm0 / 20.0); }

double RmsFromDbm0(double dbm0) { return PeakFromDbm0(dbm0) / std::numbers::sqrt2; }

namespace {
// The accumulated signal as 16-bit samples.
std::vector<int16_t> Saturated(const std::vector<float>& acc) {
  std::vector<int16_t> out(acc.size());
  std::transform(acc.begin(), acc.end(), out.begin(), [](float v) { return Saturate16(v); });
  return out;
}
}  // namespace

namespace {
// Start phase from the fraction of a cycle, then rotate a unit phasor; over
// one call the rounding error stays far below one LSB. Each value goes to
// put(i, value).
template <class Put>
void ToneValues(size_t n, double freq_hz, double peak, double cycles, double phase, Put put) {
  const double start = 2.0 * std::numbers::pi * cycles + phase;
  const double step = 2.0 * std::numbers::pi * freq_hz / kSampleRate;
  double re = std::cos(start), im = std::sin(start);
  const double cr = std::cos(step), ci = std::sin(step);
  for (size_t i = 0; i < n; ++i) {
    put(i, static_cast<float>(peak * im));
    const double nre = re * cr - im * ci;
    im = re * ci + im * cr;
    re = nre;
  }
}
}  // namespace

// The absolute index is kept small with fmod.
double ToneCycles(double freq_hz, uint64_t first_index) {
  return std::fmod(freq_hz * static_cast<double>(first_index) / kSampleRate, 1.0);
}

void ToneWave(float* out, size_t n, double freq_hz, double peak, double cycles, double phase) {
  ToneValues(n, freq_hz, peak, cycles, phase, [out](size_t i, float v) { out[i] = v; });
}

void AddTone(float* out, size_t n, double freq_hz, double peak, uint64_t first_index,
             double phase) {
  if (n == 0 || peak == 0.0) return;
  ToneValues(n, freq_hz, peak, ToneCycles(freq_hz, first_index), phase,
             [out](size_t i, float v) { out[i] += v; });
}

std::vector<int16_t> Tone(double freq_hz, double dbm0, size_t count, double phase) {
  std::vector<float> acc(count, 0.0f);
  AddTone(acc.data(), count, freq_hz, PeakFromDbm0(dbm0), 0, phase);
  return Saturated(acc);
}

std::vector<int16_t> DualTone(double f_low, double f_high, double dbm0_low, double twist_db,
                              size_t count) {
  std::vector<float> acc(count, 0.0f);
  AddTone(acc.data(), count, f_low, PeakFromDbm0(dbm0_low), 0);
  AddTone(acc.data(), count, f_high, PeakFromDbm0(dbm0_low + twist_db), 0);
  return Saturated(acc);
}

namespace {
uint64_t Mix64(uint64_t z) {  // splitmix64 finaliser
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

float KeyedNoise(uint64_t key, uint64_t index) {
  const uint64_t r = Mix64(key ^ index);
  // top 24 bits -> [-1, 1)
  return static_cast<float>(static_cast<double>(r >> 40) / 8388608.0 - 1.0);
}
}  // namespace

float NoiseValue(uint64_t seed, uint64_t index) { return KeyedNoise(Mix64(seed), index); }

void AddNoise(float* out, size_t n, double rms, uint64_t seed, uint64_t first_index) {
  const float a = static_cast<float>(rms * std::numbers::sqrt3);  // uniform: rms = a / sqrt(3)
  const uint64_t key = Mix64(seed);
  for (size_t i = 0; i < n; ++i) out[i] += a * KeyedNoise(key, first_index + i);
}

std::vector<int16_t> Noise(double dbm0, size_t count, uint64_t seed) {
  std::vector<float> acc(count, 0.0f);
  AddNoise(acc.data(), count, RmsFromDbm0(dbm0), seed, 0);
  return Saturated(acc);
}

}  // namespace plat::signals
