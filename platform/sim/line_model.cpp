#include "platform/sim/line_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/signals/signals.h"

namespace plat::sim {

namespace sg = plat::signals;

namespace {

// Start of the occurrence in force at t (the last one at or before t) of an
// event at `at` repeated `times` times every `every`; negative before the first.
double LastOccurrence(double at, double every, uint32_t times, double t) {
  if (t < at) return -1.0;
  if (times <= 1) return at;
  double k = std::floor((t - at) / every);
  if (k > times - 1) k = times - 1;
  return at + k * every;
}

}  // namespace

double LineVolts(const LineSetup& line, double t_ms) {
  double volts = line.volts;
  bool reversed = line.reversed;
  // Per aspect the change whose occurrence in force started last wins (equal
  // times: the later change in time order, as without repetition).
  double state_at = -1.0, polarity_at = -1.0;
  for (const DcChange& c : line.dc) {
    if (c.at_ms > t_ms) break;
    const double occ = LastOccurrence(c.at_ms, c.every_ms, c.times, t_ms);
    if (c.sets_state && occ >= state_at) {
      state_at = occ;
      volts = c.volts;
    }
    if (c.sets_polarity && occ >= polarity_at) {
      polarity_at = occ;
      reversed = c.reversed;
    }
  }
  double v = reversed ? -volts : volts;
  for (const RingBurst& b : line.rings) {
    if (b.start_ms > t_ms) break;
    const double train = LastOccurrence(b.start_ms, b.every_ms, b.times, t_ms);
    const double u = t_ms - train;
    const double period = b.on_ms + b.off_ms;
    const double j = period > 0 ? std::floor(u / period) : 0;
    if (j >= b.count || u - j * period >= b.on_ms) continue;
    v += b.volts_rms * std::numbers::sqrt2 * std::cos(2.0 * std::numbers::pi * b.frequency * t_ms / 1000.0);
    break;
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

void LineRenderer::RenderOccurrence(size_t i, uint64_t k, uint64_t occ, uint64_t from, uint64_t to, float* dst) {
  const AudioSource& s = line_->audio[i];
  const size_t n = static_cast<size_t>(to - from);
  switch (s.kind) {
    case AudioSource::kTone: {
      if (s.peak == 0.0) break;  // as AddTone: nothing to add
      ToneMemo& m = tones_[tone_of_[i]];
      const double cycles = sg::ToneCycles(s.frequency, from - occ);
      if (cycles != m.cycles || n > m.n) {
        sg::ToneWave(m.wave, n, s.frequency, s.peak, cycles);
        m.cycles = cycles;
        m.n = n;
      }
      for (size_t j = 0; j < n; ++j) dst[j] += m.wave[j];
      break;
    }
    case AudioSource::kNoise:
      sg::AddNoise(dst, n, s.rms, s.seed, from);
      break;
    case AudioSource::kSamples: {
      const std::vector<int16_t>& v = *s.samples;
      uint64_t pos = from - occ;
      for (size_t j = 0; j < n; ++j, ++pos) {
        if (pos >= v.size()) {
          if (!s.loop) break;
          pos %= v.size();
        }
        dst[j] += v[pos];
      }
      break;
    }
    case AudioSource::kDtmf: {
      // Key d sounds over [d (on + off), d (on + off) + on) of the occurrence,
      // each key's tones starting at phase 0, as signals::DtmfSequence makes them.
      const DtmfPlan& p = *s.dtmf;
      const std::string& keys = p.keys[k % p.keys.size()];
      const uint64_t period = uint64_t{p.on} + p.off;
      uint64_t pos = from - occ;
      size_t j = 0;
      while (j < n && period > 0) {
        const uint64_t d = pos / period, q = pos % period;
        if (d >= keys.size()) break;
        const size_t len = static_cast<size_t>(std::min<uint64_t>(n - j, q < p.on ? p.on - q : period - q));
        double lo = 0, hi = 0;
        if (q < p.on && sg::DtmfFrequencies(keys[static_cast<size_t>(d)], &lo, &hi)) {
          sg::AddTone(dst + j, len, lo * p.scale, p.peak_low, q);
          sg::AddTone(dst + j, len, hi * p.scale, p.peak_high, q);
        }
        j += len;
        pos += len;
      }
      break;
    }
    case AudioSource::kFsk: {
      // Phase-continuous, as signals::FskModulate: the cursor carries the
      // phase from block to block; a jump back (or to another occurrence)
      // starts the occurrence afresh, a jump forward steps the phase on.
      const FskPlan& p = *s.fsk;
      FskCursor& c = cursors_[i];
      const uint64_t pos0 = from - occ;
      if (c.occurrence != k || c.pos > pos0) c = FskCursor{k, 0, 0.0};
      const uint64_t length = p.Length(k);
      const auto step = [&] {
        c.phase += p.Bit(k, c.pos * 1200 / sg::kSampleRate) ? p.w_mark : p.w_space;
        if (c.phase > 2.0 * std::numbers::pi) c.phase -= 2.0 * std::numbers::pi;
        ++c.pos;
      };
      while (c.pos < pos0 && c.pos < length) step();
      for (size_t j = 0; j < n && c.pos < length; ++j) {
        dst[j] += static_cast<float>(p.peak * std::sin(c.phase));
        step();
      }
      break;
    }
  }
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
  std::erase_if(active_, [&](size_t i) { return src[i].LastEnd() <= b0; });

  float acc[kBlockSamples] = {};
  for (size_t i : active_) {
    const AudioSource& s = src[i];
    const uint64_t length = s.end - s.start;
    // The occurrences that overlap the block: from the first that ends after b0.
    uint64_t k = 0;
    if (s.times > 1 && b0 >= s.start + length) k = (b0 - s.start - length) / s.every + 1;
    for (; k < s.times; ++k) {
      const uint64_t occ = s.start + k * s.every;
      if (occ >= b1) break;
      const uint64_t from = std::max(b0, occ);
      const uint64_t to = std::min({b1, s.end == kForever ? kForever : occ + length, s.cut});
      if (from < to) RenderOccurrence(i, k, occ, from, to, acc + (from - b0));
      if (s.times <= 1) break;
    }
  }
  sg::Saturate16Block(acc, out, kBlockSamples);
}

uint64_t FskPlan::Length(uint64_t k) const {
  const uint64_t bits = uint64_t{seizure_bits} + mark_bits + trailing_bits + 10 * messages[k % messages.size()].size();
  return (bits * sg::kSampleRate + 1199) / 1200;
}

uint8_t FskPlan::Bit(uint64_t k, uint64_t b) const {
  if (b < seizure_bits) return static_cast<uint8_t>(b & 1);
  b -= seizure_bits;
  if (b < mark_bits) return 1;
  b -= mark_bits;
  const std::vector<uint8_t>& m = messages[k % messages.size()];
  if (b < 10 * m.size()) {
    const uint64_t r = b % 10;
    if (r == 0) return 0;  // start bit
    if (r == 9) return 1;  // stop bit
    return static_cast<uint8_t>((m[b / 10] >> (r - 1)) & 1);
  }
  return 1;  // trailing marks (and past the end)
}

uint64_t AudioSource::LastEnd() const {
  uint64_t last = end;
  if (times > 1 && end != kForever) last = end + (times - 1) * every;
  return std::min(last, cut);
}

}  // namespace plat::sim
