#include "core/dsp/dtmf.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/dsp/detector_taps.h"
#include "core/dsp/fixed_point.h"
#include "core/dsp/tone_power.h"
#include "core/state/driver_state.h"
#include "platform/console.h"

namespace cardcore {
namespace {

using taps::kDtmfCoef;

// Digit code -> row * 256 + column. Codes 0..9 are the keys 0..9, then
// A, B, C, D, *, #.
constexpr uint16_t kDigitTable[16] = {
    0x0301, 0x0000, 0x0001, 0x0002, 0x0100, 0x0101, 0x0102, 0x0200,
    0x0201, 0x0202, 0x0003, 0x0103, 0x0203, 0x0303, 0x0300, 0x0302,
};

// The inverse lookup, row * 4 + column -> code, made from kDigitTable.
struct CodeOfPair {
  uint8_t code[16] = {};
  constexpr CodeOfPair() {
    for (uint8_t c = 0; c < 16; ++c) code[(kDigitTable[c] >> 8) * 4 + (kDigitTable[c] & 3)] = c;
  }
};
constexpr CodeOfPair kCodeOf;
static_assert(kCodeOf.code[3 * 4 + 1] == 0 && kCodeOf.code[0] == 1 && kCodeOf.code[3 * 4 + 2] == 15);

constexpr int32_t kAcceptAbove = 1500;     // lowMax + highMax above this: a tone block
constexpr int32_t kQuietAtMost = 400;      // lowMax + highMax at most this: a quiet block
constexpr int16_t kTwistHigh = 3276;       // 0.1 Q15: high group may be this much weaker
constexpr int16_t kTwistLow = 6553;        // 0.2 Q15: low group may be this much weaker
constexpr int16_t kPurity = 3932;          // 0.12 Q15: second peak of a group at most this
constexpr int16_t kMaxFrame = 160;

// Nominal row and column frequencies, for the guard's own filters.
constexpr double kRowHz[4] = {697, 770, 852, 941};
constexpr double kColumnHz[4] = {1209, 1336, 1477, 1633};

// Talk-off guard thresholds. A clean digit puts nearly all of a block's
// energy into its two tones (share ~1 in the scale below); speech spreads it
// over many frequencies and its voiced sounds carry harmonics. Each tone's
// energy is taken over three neighbouring bins, its frequency and one bin
// spacing (8000 / n Hz) either side: over n samples these are orthogonal, so
// their energies add up, and a tone 1.5 % off its key frequency, or one that
// starts or stops within the block, still counts almost fully (at its key
// frequency alone, a 1633 Hz tone 1.5 % off shows 42 % of its energy over
// 160 samples).
constexpr double kGuardToneShare = 0.78;       // two tones' share of the block's energy, at least
constexpr double kGuardColumnHarmonic = 0.10;  // column tone's 2nd harmonic, at most this share of it

// Requested by SetDtmfGuard; the settings key turns it on as well.
std::atomic<uint8_t> g_guard_requested{0};

// Puts x into the level history and gives the limited sample.
inline int16_t LimitSample(DtmfState& st, int16_t x) {
  // The mean is read as a signed 16-bit number: a history full of -32768
  // (mean 32768) reads negative and is not limited.
  int16_t mean = Wrap16(PushMagnitude32(st.hist, st.hist_pos, st.hist_sum, x));
  if (mean > taps::kDtmfLevelLimit) x = Wrap16(MulQ15(x, DivQ15Fast(taps::kDtmfLevelLimit, mean)));
  return x;
}

// Largest and second largest of four energies; ties keep the earlier index.
struct Peaks {
  int16_t max, second;
  int idx;
};
inline Peaks FindPeaks(const int16_t* e) {
  Peaks p{e[0], 0, 0};
  for (int i = 1; i < 4; ++i) {
    if (e[i] > p.max) {
      p.second = p.max;
      p.max = e[i];
      p.idx = i;
    } else if (i == 1 || e[i] > p.second) {
      p.second = e[i];
    }
  }
  return p;
}

// The guard's checks of a block that looks like the digit of row r, column
// k: the two tones carry most of the block's energy and the column tone has
// no strong second harmonic.
bool GuardAccepts(const int16_t* block, int32_t count, int r, int k) {
  const int n = std::min<int32_t>(count, kDtmfGuardBlockMax);
  if (n < 32) return false;
  double total = 0;
  for (int i = 0; i < n; ++i) total += static_cast<double>(block[i]) * block[i];
  if (total <= 0) return false;
  // Each tone over its three bins, then the column tone's second harmonic.
  const double spacing = 8000.0 / n;
  const double row = kRowHz[r], column = kColumnHz[k];
  const double hz[7] = {row - spacing, row, row + spacing, column - spacing, column, column + spacing, 2 * column};
  double e[7];
  ToneEnergies(block, n, hz, e);
  const double tones = e[0] + e[1] + e[2] + e[3] + e[4] + e[5];
  if (tones < kGuardToneShare * total) return false;
  return e[6] <= kGuardColumnHarmonic * e[4];
}

// The evaluating sample of a block: energies, decision, confirmation.
// Returns the reported code or kDtmfNoDigit. Clears the filter states.
uint8_t Evaluate(DtmfState& st, const DtmfParams& params) {
  const bool guard = params.guard;
  st.remain = params.block_len;
  for (int k = 0; k < 8; ++k) {
    int16_t a = st.s2[k], b = st.s1[k];
    int16_t t = static_cast<int16_t>(Wrap16(MulQ15(a, a) + MulQ15(b, b)) >> 1);
    int16_t p = Wrap16(MulQ15(a, b));
    int32_t q = MulQ15(p, kDtmfCoef[k]);
    st.energy[k] = Wrap16(2 * (t - q));
    st.s2[k] = 0;
    st.s1[k] = 0;
  }
  Peaks low = FindPeaks(st.energy);
  Peaks high = FindPeaks(st.energy + 4);

  const int32_t guard_samples = st.guard_count;
  st.guard_count = 0;

  int32_t sum = int32_t{low.max} + high.max;
  if (sum <= kQuietAtMost) {
    if (st.rearmed != 1) st.rearmed += 1;
    return kDtmfNoDigit;
  }
  if (sum <= kAcceptAbove || st.rearmed != 1) return kDtmfNoDigit;

  // Caller-ID reception on a line that was on-hook lately skips the shape
  // checks (the tones then come from the exchange, not from a keypad); the
  // guard applies them always.
  bool skip_checks = !guard && params.cid_rcv_mode != 0 && params.hook_history != 0;
  if (!skip_checks) {
    bool twist = low.max > high.max ? high.max > Wrap16(MulQ15(kTwistHigh, low.max))
                                    : low.max > Wrap16(MulQ15(kTwistLow, high.max));
    bool pure = low.second <= Wrap16(MulQ15(kPurity, low.max)) && high.second <= Wrap16(MulQ15(kPurity, high.max));
    if (!twist || !pure) return kDtmfNoDigit;
  }
  // The guard's block is neither a candidate nor a confirmation: only blocks
  // that pass every check count towards the two that report a digit.
  if (guard && !GuardAccepts(st.guard_block, guard_samples, low.idx, high.idx)) return kDtmfNoDigit;

  uint8_t code = kCodeOf.code[low.idx * 4 + high.idx];
  if (code == st.prev_digit) {
    st.prev_digit = kDtmfNoCandidate;
    st.rearmed = 0;
    return code;
  }
  st.prev_digit = code;
  return kDtmfNoDigit;
}

// Puts x into the level history and, with the guard on, keeps the sample as
// it came (before the limiter, whose gain would lift the quieter part of a
// block that a burst only partly covers) for the guard's checks.
inline int16_t GuardedSample(DtmfState& st, int16_t x) {
  if (st.guard_count < kDtmfGuardBlockMax) st.guard_block[st.guard_count++] = x;
  return LimitSample(st, x);
}

// Runs n samples through the channel's detector; the last reported code or
// kDtmfNoDigit. Filtered runs keep the eight filter states in registers.
template <bool kGuard>
uint8_t Run(DtmfState& st, const DtmfParams& params, const int16_t* x, int n) {
  uint8_t result = kDtmfNoDigit;
  int i = 0;
  while (i < n) {
    int run = std::min<int32_t>(st.remain, n - i);
    if (run > 0) {
#if defined(__SSE2__)
      const __m128i coef = _mm_load_si128(reinterpret_cast<const __m128i*>(kDtmfCoef));
      __m128i s2 = _mm_load_si128(reinterpret_cast<const __m128i*>(st.s2));
      __m128i s1 = _mm_load_si128(reinterpret_cast<const __m128i*>(st.s1));
      if constexpr (kGuard) {
        for (int k = 0; k < run; ++k) Goertzel8Lanes(coef, GuardedSample(st, x[i + k]), s2, s1);
      } else {
        for (int k = 0; k < run; ++k) Goertzel8Lanes(coef, LimitSample(st, x[i + k]), s2, s1);
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(st.s2), s2);
      _mm_store_si128(reinterpret_cast<__m128i*>(st.s1), s1);
#else
      for (int k = 0; k < run; ++k) {
        ScalarGoertzel8(kDtmfCoef, kGuard ? GuardedSample(st, x[i + k]) : LimitSample(st, x[i + k]), st.s2, st.s1);
      }
#endif
      st.remain -= run;
      i += run;
      if (i == n) break;
    }
    // This sample only enters the level history (its limited value is not
    // used), then closes the block.
    LimitSample(st, x[i]);
    ++i;
    uint8_t code = Evaluate(st, params);
    if (code != kDtmfNoDigit) result = code;
  }
  return result;
}

// The channel's parameters as they stand now, then its samples.
uint8_t RunChannel(uint32_t ch, const int16_t* x, int n) {
  return DtmfRun(g_driver.dtmf_state[ch], DtmfParamsOf(ch), x, n);
}

}  // namespace

DtmfParams DtmfParamsOf(uint32_t channel) {
  const ChannelState& chan = g_driver.channel_table[channel];
  DtmfParams p;
  p.block_len = chan.dtmf_block_len.load();
  p.hook_history = chan.hook_history.load();
  p.cid_rcv_mode = g_driver.config.cid_rcv_mode;
  p.guard = DtmfGuardOn();
  return p;
}

uint8_t DtmfEvaluate(DtmfState& state, const DtmfParams& params) { return Evaluate(state, params); }

uint8_t DtmfRun(DtmfState& state, const DtmfParams& params, const int16_t* samples, int n) {
  if (samples == nullptr || n < 1) return kDtmfNoDigit;
  if (params.guard) return Run<true>(state, params, samples, n);
  state.guard_count = 0;  // a guard turned off mid-block leaves nothing behind
  return Run<false>(state, params, samples, n);
}

void SetDtmfGuardRequested(bool on) { g_guard_requested.store(on ? 1 : 0, std::memory_order_relaxed); }

bool DtmfGuardOn() {
  return g_guard_requested.load(std::memory_order_relaxed) != 0 || g_driver.config.dtmf_guard != 0;
}

void DtmfInit(DtmfState* state) {
  if (state == nullptr) return;
  *state = DtmfState{};
}

int DtmfStep(uint32_t channel, int16_t sample, uint8_t* digit) {
  if (channel >= static_cast<uint32_t>(MAX_CHANNEL_DTMF) || digit == nullptr) return 0;
  uint8_t code = RunChannel(channel, &sample, 1);
  if (code == kDtmfNoDigit) return 0;
  *digit = code;
  return 1;
}

uint8_t DtmfDetect(int16_t sChannelNo, const int16_t* samples, int16_t sLength) {
  // Negative numbers would index before the table: they are refused like
  // numbers above the table.
  if (sChannelNo >= MAX_CHANNEL_DTMF || sChannelNo < 0) {
    plat::ConsolePrintf("sChannelNo exceed =%d,MAX_CHANNEL_DTMF=%d\n", sChannelNo, MAX_CHANNEL_DTMF);
    return kDtmfNoDigit;
  }
  if (sLength > kMaxFrame) {
    plat::ConsolePrintf("sLength exceed %d\n", kMaxFrame);
    return kDtmfNoDigit;
  }
  if (samples == nullptr) {
    plat::ConsolePrintf("NULL pointer!\n");
    return kDtmfNoDigit;
  }
  if (sLength < 1) return kDtmfNoDigit;
  const auto ch = static_cast<uint32_t>(sChannelNo);
  return RunChannel(ch, samples, sLength);
}

}  // namespace cardcore
