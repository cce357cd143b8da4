// Gain control of the monitor path and of record-file playback.
//
// The state (P, G, L) and the output y are single-precision values: each is
// rounded to a 32-bit float when it is stored. The expressions between the
// stores, including the scaled sample u, are evaluated in double precision
// with double constants. Both are IEEE operations, so the output is
// reproducible bit for bit on any machine.
#include "core/dsp/agc.h"

namespace cardcore {

namespace {

constexpr double kSampleScale = 0.000030517578;  // about 1/32768: a sample to about +-1
constexpr double kPowerNew = 0.8;                 // weight of the new sample's power
constexpr double kPowerOld = 0.2;                 // weight of the running power
constexpr double kGainStep = 0.8;                 // adaptation speed of the gain
constexpr double kTargetLoudness = 0.3;
constexpr float kMaxGain = 20.0f;                // no lower limit
constexpr float kMaxLoudness = 10.0f;
constexpr double kOutputScale = 0.8;

}  // namespace

void AgcProcess(AgcState* state, int16_t* samples, uint32_t count) {
  if (state == nullptr || samples == nullptr) return;
  float power = state->power;
  float gain = state->gain;
  float loudness = state->loudness;
  for (uint32_t i = 0; i < count; ++i) {
    const double x = samples[i];
    const double u = x * kSampleScale;
    power = static_cast<float>(kPowerNew * u * u + kPowerOld * power);
    gain = static_cast<float>(gain * (1.0 + kGainStep * power * (kTargetLoudness - loudness)));
    if (gain > kMaxGain) gain = kMaxGain;
    loudness = static_cast<float>(static_cast<double>(gain) * gain * power);
    if (loudness > kMaxLoudness) loudness = kMaxLoudness;
    float y = static_cast<float>(kOutputScale * gain * x);
    if (y > 32767.0f) {
      y = 32767.0f;
    } else if (y < -32768.0f) {
      y = -32768.0f;
    } else if (y != y) {
      y = 0.0f;  // a state driven to infinity gives 0 * inf; keep the cast defined
    }
    samples[i] = static_cast<int16_t>(y);  // truncation toward zero
  }
  state->power = power;
  state->gain = gain;
  state->loudness = loudness;
}

}  // namespace cardcore
