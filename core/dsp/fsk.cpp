#include "core/dsp/fsk.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/dsp/detector_taps.h"
#include "core/dsp/fixed_point.h"
#include "core/state/driver_state.h"
#include "platform/console.h"

namespace cardcore {
namespace {

constexpr int kChannels = static_cast<int>(kMaxChannels);  // one decoder state per channel
constexpr int16_t kMaxFrame = 160;

using taps::kFskBandPass;
using taps::kFskAllPass;
using taps::kFskLowPass;

// The taps after the first, padded with zeros to whole vectors: applied to
// the line before the new value enters it, they give every term but the
// newest. (Reading the window only after the new value is stored would make
// a wide load wait on a narrow store just made.)
template <size_t N, size_t M>
struct OlderTaps {
  alignas(16) int16_t c[M] = {};
  constexpr explicit OlderTaps(const int16_t (&taps)[N]) {
    for (size_t i = 1; i < N; ++i) c[i - 1] = taps[i];
  }
};
constexpr OlderTaps<31, 32> kBandPassOlder(kFskBandPass);
constexpr OlderTaps<15, 16> kLowPassOlder(kFskLowPass);

// Pending reset requests, set by any thread, taken by the pipeline thread.
std::atomic<uint8_t> g_reset_pending[kChannels];

// Counters that run for as long as a line stays silent or steady wrap like
// the 32-bit registers they model instead of overflowing.
inline int32_t Inc(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) + 1u); }

}  // namespace

void FskResetState(FskDecoderState& s) {
  s.byte = 0;
  s.seizure_seen = s.mark_seen = s.receiving = 0;
  s.last_bit = s.alternations = s.mark_run = s.since_edge = 0;
  s.countdown = 4;
  s.bit_index = 1;
  s.char_pos = 1;
  s.prev_output = 0;
  s.shift = 0;
  for (int16_t& v : s.ring) v = kFskRingStart;
  s.ring_sum = 32 * kFskRingStart;
  for (int16_t& v : s.carrier) v = 0;
  s.carrier_sum = 0;
  for (int16_t& v : s.disc) v = 0;
  for (int16_t& v : s.bandpass) v = 0;
  for (int16_t& v : s.lowpass) v = 0;
}

namespace {

// Normaliser, band-pass, discriminator and low-pass for one raw sample; the
// demodulated output o.
inline int16_t Demodulate(FskDecoderState& s, int16_t x) {
  int32_t m = PushMagnitude32(s.ring, s.ring_pos, s.ring_sum, x);
  if (m == 0) m = 1;
  if (m < taps::kFskNormalisedLevel) {
    // m < 2048 and |x| >> 4 <= 2048: always inside the exact-division range.
    int16_t g = DivQ15Exact(Abs32(x) >> 4, m);
    x = x > 0 ? g : static_cast<int16_t>(-g);
  }

  // Sums are taken modulo 2^16, so the newest term may be added last.
  int16_t b1 = Wrap16(DotQ15<4>(kBandPassOlder.c, s.bandpass + s.bp_pos) + MulQ15(kFskBandPass[0], x));
  s.bp_pos = (s.bp_pos - 1) & 31;
  s.bandpass[s.bp_pos] = s.bandpass[s.bp_pos + 32] = x;

  int16_t* d = s.disc;
  d[2] = d[1];
  d[1] = d[0];
  d[0] = b1;
  int16_t y = Wrap16(MulQ15(kFskAllPass[0], d[0]) + MulQ15(kFskAllPass[1], d[1]) +
                     MulQ15(kFskAllPass[2], d[2]) + MulQ15(kFskAllPass[3], d[3]) +
                     MulQ15(kFskAllPass[4], d[4]));
  d[4] = d[3];
  d[3] = y;
  int16_t p = Wrap16(MulQ15(y, b1));

  int16_t o = Wrap16(DotQ15<2>(kLowPassOlder.c, s.lowpass + s.lp_pos) + MulQ15(kFskLowPass[0], p));
  s.lp_pos = (s.lp_pos - 1) & 15;
  s.lowpass[s.lp_pos] = s.lowpass[s.lp_pos + 16] = p;
  return o;
}

// One sample; true when it completes a character (in s.byte).
inline bool Step(FskDecoderState& s, int16_t x) {
  int16_t o = Demodulate(s, x);
  int32_t bit = o > 0 ? 1 : 0;

  // The magnitude is kept in 16 bits like the window it enters.
  int16_t mag = Wrap16(Abs32(o));
  s.carrier_sum += mag - s.carrier[s.carrier_pos];
  s.carrier[s.carrier_pos] = mag;
  s.carrier_pos = s.carrier_pos == 6 ? 0 : s.carrier_pos + 1;
  if (s.carrier_sum < taps::kFskCarrierMin && s.receiving == 1) {
    FskResetState(s);
    return false;
  }

  // Bit clock: restart at every sign change of the output.
  if (Wrap16(MulQ15(s.prev_output, o)) < 0) {
    s.since_edge = 0;
    s.countdown = 4;
    s.bit_index = 1;
  }
  s.since_edge = Inc(s.since_edge);
  s.countdown -= 1;
  s.prev_output = o;
  if (s.countdown != 0) return false;
  s.countdown = 1;
  int64_t offset = 20 * int64_t{s.bit_index} - 3 * int64_t{s.since_edge};
  if (offset > taps::kFskClockTolerance || offset < -taps::kFskClockTolerance) return false;
  s.bit_index = Inc(s.bit_index);
  s.countdown = 4;

  if (s.seizure_seen == 0) {
    if (bit != s.last_bit) {
      s.last_bit = bit;
      s.alternations = Inc(s.alternations);
    } else if (s.alternations >= taps::kFskSeizureBits) {
      s.seizure_seen = 1;
    } else {
      s.alternations = 0;
    }
    return false;
  }
  if (s.mark_seen == 0) {
    if (bit == 1) {
      s.mark_run = Inc(s.mark_run);
    } else if (s.mark_run >= taps::kFskMarkBits) {
      s.mark_seen = 1;  // this 0 is the first start bit
    } else {
      s.mark_run = 0;
    }
    return false;
  }

  s.receiving = 1;
  s.char_pos += 1;
  if (s.char_pos == 10) {  // stop bit, not checked
    s.byte = static_cast<uint8_t>(s.shift >> 1);
    s.shift = 0;
    s.char_pos = 0;
    return true;
  }
  if (s.char_pos == 1) {
    if (bit == 1) {
      s.char_pos = 0;  // idle mark
    } else {
      s.shift = static_cast<uint16_t>(s.shift >> 1);  // start bit
    }
    return false;
  }
  // Data bits, least significant first, enter at bit 9 and move down.
  if (bit == 1) s.shift = static_cast<uint16_t>(s.shift + 0x200);
  s.shift = static_cast<uint16_t>(s.shift >> 1);
  return false;
}

}  // namespace

void FskReset(uint32_t channel) {
  if (channel >= static_cast<uint32_t>(kChannels)) return;
  g_reset_pending[channel].store(0, std::memory_order_relaxed);
  FskResetState(g_driver.fsk_state[channel]);
}

void FskRequestReset(uint32_t channel) {
  if (channel >= static_cast<uint32_t>(kChannels)) return;
  g_reset_pending[channel].store(1, std::memory_order_relaxed);
}

uint8_t FskDecode(int16_t sChannelNo, const int16_t* samples, int16_t sLength, uint8_t* out) {
  if (sChannelNo < 0 || sChannelNo >= kChannels) {
    plat::ConsolePrintf("sChannelNo exceed %d\n", kChannels);
    return 0;
  }
  if (sLength > kMaxFrame) {
    plat::ConsolePrintf("sLength exceed %d\n", kMaxFrame);
    return 0;
  }
  if (samples == nullptr || out == nullptr) {
    plat::ConsolePrintf("NULL pointer!\n");
    return 0;
  }
  if (sLength < 1) return 0;
  const auto ch = static_cast<uint32_t>(sChannelNo);
  FskTakeResetRequest(ch);
  return FskRun(g_driver.fsk_state[ch], samples, sLength, out);
}

void FskTakeResetRequest(uint32_t channel) {
  if (channel >= static_cast<uint32_t>(kChannels)) return;
  if (g_reset_pending[channel].load(std::memory_order_relaxed) != 0 &&
      g_reset_pending[channel].exchange(0, std::memory_order_relaxed) != 0)
    FskResetState(g_driver.fsk_state[channel]);
}

uint8_t FskRun(FskDecoderState& state, const int16_t* samples, int n, uint8_t* out) {
  if (samples == nullptr || out == nullptr || n < 1) return 0;
  uint8_t count = 0;
  for (int i = 0; i < n; ++i)
    if (Step(state, samples[i])) out[count++] = state.byte;
  return count;
}

}  // namespace cardcore
