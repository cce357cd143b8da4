// Gain control of the monitor path and of record-file playback.
//
// All arithmetic is single precision: the constants are floats and every
// product and sum is a float operation, so P, G, L and y are 32-bit floats at
// every step (no wider intermediates), which makes the output reproducible
// bit for bit on any IEEE machine.
#include "core/dsp/agc.h"

namespace cardcore {

namespace {

constexpr float kSampleScale = 0.000030517578f;  // about 1/32768: a sample to about +-1
constexpr float kPowerNew = 0.8f;                // weight of the new sample's power
constexpr float kPowerOld = 0.2f;                // weight of the running power
constexpr float kGainStep = 0.8f;                // adaptation speed of the gain
constexpr float kTargetLoudness = 0.3f;
constexpr float kMaxGain = 20.0f;                // no lower limit
constexpr float kMaxLoudness = 10.0f;
constexpr float kOutputScale = 0.8f;

}  // namespace

void AgcProcess(AgcState* state, int16_t* samples, uint32_t count) {
  if (state == nullptr || samples == nullptr) return;
  float power = state->power;
  float gain = state->gain;
  float loudness = state->loudness;
  for (uint32_t i = 0; i < count; ++i) {
    const float x = static_cast<float>(samples[i]);
    const float u = x * kSampleScale;
    power = kPowerNew * u * u + kPowerOld * power;
    gain = gain * (1.0f + kGainStep * power * (kTargetLoudness - loudness));
    if (gain > kMaxGain) gain = kMaxGain;
    loudness = gain * gain * power;
    if (loudness > kMaxLoudness) loudness = kMaxLoudness;
    float y = kOutputScale * gain * x;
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
