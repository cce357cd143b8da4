#include "platform/sim/line_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/signals/signals.h"

namespace plat::sim {

namespace sg = plat::signals;

double LineVolts(const LineSetup& line, double t_ms) {
  double volts = line.volts;
  bool reversed = line.reversed;
  // the changes are few; the last one at or before t wins for each aspect
  for (const DcChange& c : line.dc) {
    if (c.at_ms > t_ms) break;
    if (c.sets_state) volts = c.volts;
    if (c.sets_polarity) reversed = c.reversed;
  }
  double v = reversed ? -volts : volts;
  if (!line.rings.empty()) {
    auto it = std::upper_bound(line.rings.begin(), line.rings.end(), t_ms,
                               [](double t, const RingBurst& b) { return t < b.start_ms; });
    if (it != line.rings.begin()) {
      const RingBurst& b = *(it - 1);
      if (t_ms < b.end_ms)
        v += b.volts_rms * std::numbers::sqrt2 *
             std::cos(2.0 * std::numbers::pi * b.frequency * t_ms / 1000.0);
    }
  }
  return v;
}

uint8_t PerTickReading(double volts) {
  const double r = std::round(127.0 + 2.42 * volts);
  return static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
}

uint8_t BlockReading(double volts) {
  const double r = std::round(128.0 + 1.28 * volts);
  return static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
}

void LineRenderer::Render(uint64_t block, int16_t* out) {
  const std::vector<AudioSource>& src = line_->audio;
  if (src.empty()) {
    std::fill(out, out + kBlockSamples, int16_t{0});
    return;
  }
  if (block < last_block_) Bind(line_);  // asked to go back: start over
  last_block_ = block;
  const uint64_t b0 = block * kBlockSamples, b1 = b0 + kBlockSamples;
  while (next_ < src.size() && src[next_].start < b1) active_.push_back(next_++);
  std::erase_if(active_, [&](size_t i) { return src[i].end <= b0; });

  float acc[kBlockSamples] = {};
  for (size_t i : active_) {
    const AudioSource& s = src[i];
    const uint64_t from = std::max(b0, s.start), to = std::min(b1, s.end);
    if (from >= to) continue;
    float* dst = acc + (from - b0);
    const size_t n = static_cast<size_t>(to - from);
    switch (s.kind) {
      case AudioSource::kTone:
        sg::AddTone(dst, n, s.frequency, s.peak, from - s.start);
        break;
      case AudioSource::kNoise:
        sg::AddNoise(dst, n, s.rms, s.seed, from);
        break;
      case AudioSource::kSamples: {
        const std::vector<int16_t>& v = *s.samples;
        uint64_t pos = from - s.start;
        for (size_t k = 0; k < n; ++k, ++pos) {
          if (pos >= v.size()) {
            if (!s.loop) break;
            pos %= v.size();
          }
          dst[k] += v[pos];
        }
        break;
      }
    }
  }
  for (int k = 0; k < kBlockSamples; ++k) out[k] = sg::Saturate16(acc[k]);
}

}  // namespace plat::sim
