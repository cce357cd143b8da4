// Line lanes: the level dispatch, the moves between the lines' states and
// the lanes, the rare per-line moments, and the scalar level.
#include "core/dsp/line_lanes.h"

#include <cstdlib>
#include <cstring>

#include "core/dsp/line_lanes_block.h"
#include "core/dsp/pipeline.h"

namespace cardcore {

void ScaleWorkingFrame(const int16_t* in, int16_t* out, int n, int shift) {
  if (shift > 0) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(in[i]) << shift));
  } else if (shift == 0) {
    std::memcpy(out, in, static_cast<size_t>(n) * sizeof(int16_t));
  } else {
    for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(in[i] >> -shift);
  }
}

namespace lanes {
namespace {

constexpr uint32_t kAllLines = (1u << kLaneLines) - 1;

int16_t Mask(bool v) { return v ? -1 : 0; }
int32_t Clamp(int64_t v) { return static_cast<int32_t>(v < -kClampCount ? -kClampCount : (v > kClampCount ? kClampCount : v)); }
int32_t Abs32(int16_t v) { return v < 0 ? -int32_t{v} : int32_t{v}; }

// The lane multipliers of a working-frame shift (LaneBlock).
void SetScaling(int shift, int16_t& lmul, int16_t& rmul, int16_t& rnone) {
  if (shift > 15) shift = 15;
  if (shift < -15) shift = -15;
  lmul = static_cast<int16_t>(static_cast<uint16_t>(1u << (shift > 0 ? shift : 0)));
  rmul = static_cast<int16_t>(shift < 0 ? 1 << (15 + shift) : 0);
  rnone = Mask(shift >= 0);
}

// The last reported code of a line's frame through the one-line detector.
uint8_t DtmfOneLine(const LaneLine& l, int n) {
  int16_t frame[kLaneFrameMax];
  ScaleWorkingFrame(l.input, frame, n, l.dtmf_shift);
  return DtmfRun(*l.dtmf, l.dtmf_params, frame, n);
}

// From sample `from` on through the one-line decoder, the bytes appended to r.
void FskOneLine(const LaneLine& l, int from, int n, LaneResult& r) {
  if (from >= n) return;
  int16_t frame[kLaneFrameMax];
  uint8_t out[kLaneFrameMax];
  ScaleWorkingFrame(l.input + from, frame, n - from, l.fsk_shift);
  const uint8_t count = FskRun(*l.fsk, frame, n - from, out);
  for (uint8_t i = 0; i < count && r.fsk_count < kLaneFskBytesMax; ++i) r.fsk_bytes[r.fsk_count++] = out[i];
}

// States the 16-bit lanes hold exactly for a call of n samples: flags and
// small fields in their ranges, counters far enough from their 32-bit
// limits, ring sums equal to their rings.
bool DtmfFits(const DtmfState& s, const DtmfParams& p) {
  if (p.guard || s.hist_pos >= 32) return false;
  int32_t sum = 0;
  for (int16_t v : s.hist) sum += Abs32(v);
  return sum == s.hist_sum;
}

bool FskFits(const FskDecoderState& s, int n) {
  auto flag = [](int32_t v) { return v == 0 || v == 1; };
  auto small = [](int32_t v) { return v >= -30000 && v <= 30000; };
  const int32_t room = INT32_MAX - n;
  if (!flag(s.seizure_seen) || !flag(s.mark_seen) || !flag(s.receiving) || !flag(s.last_bit)) return false;
  if (!small(s.countdown) || !small(s.char_pos)) return false;
  if (s.since_edge > room || s.bit_index > room || s.alternations > room || s.mark_run > room) return false;
  if (s.ring_pos >= 32 || s.carrier_pos >= 7 || s.bp_pos >= 32 || s.lp_pos >= 16) return false;
  int32_t ring = 0, carrier = 0;
  for (int16_t v : s.ring) ring += Abs32(v);
  for (int16_t v : s.carrier) carrier += v;
  return ring == s.ring_sum && carrier == s.carrier_sum;
}

void TakeDtmf(LaneBlock& b, int i, const DtmfState& s) {
  int16_t q = 0, r = 0;
  for (int j = 0; j < 32; ++j) {
    const int16_t v = s.hist[(s.hist_pos + static_cast<uint32_t>(j)) & 31];
    b.hist[j][i] = v;
    q = static_cast<int16_t>(q + (Abs32(v) >> 5));
    r = static_cast<int16_t>(r + (Abs32(v) & 31));
  }
  b.hist_q[i] = q;
  b.hist_r[i] = r;
  for (int f = 0; f < 8; ++f) {
    b.s2[f][i] = s.s2[f];
    b.s1[f][i] = s.s1[f];
  }
  b.eval_at[i] = s.remain > 0 ? s.remain : 0;
  b.digit[i] = kDtmfNoDigit;
}

void PutDtmf(const LaneBlock& b, int i, DtmfState& s) {
  const uint32_t start = s.hist_pos;
  int32_t sum = 0;
  for (int j = 0; j < 32; ++j) {
    const int16_t v = b.hist[j][i];
    s.hist[(start + static_cast<uint32_t>(j)) & 31] = v;
    sum += Abs32(v);
  }
  s.hist_pos = (start + static_cast<uint32_t>(b.n)) & 31;
  s.hist_sum = sum;
  for (int f = 0; f < 8; ++f) {
    s.s2[f] = b.s2[f][i];
    s.s1[f] = b.s1[f][i];
  }
  s.remain = b.eval_at[i] - b.n;
  s.guard_count = 0;
}

void TakeFsk(LaneBlock& b, int i, const FskDecoderState& s) {
  int16_t q = 0, r = 0;
  for (int j = 0; j < 32; ++j) {
    const int16_t v = s.ring[(s.ring_pos + static_cast<uint32_t>(j)) & 31];
    b.ring[j][i] = v;
    q = static_cast<int16_t>(q + (Abs32(v) >> 5));
    r = static_cast<int16_t>(r + (Abs32(v) & 31));
  }
  b.ring_q[i] = q;
  b.ring_r[i] = r;
  int16_t h = 0, l = 0;
  for (int j = 0; j < 7; ++j) {
    const int16_t v = s.carrier[(s.carrier_pos + static_cast<uint32_t>(j)) % 7];
    b.carrier[j][i] = v;
    h = static_cast<int16_t>(h + (v >> 8));
    l = static_cast<int16_t>(l + (v & 255));
  }
  b.car_h[i] = h;
  b.car_l[i] = l;
  for (int j = 0; j < kBpOlder; ++j) b.bp[kBpOlder - 1 - j][i] = s.bandpass[s.bp_pos + static_cast<uint32_t>(j)];
  for (int j = 0; j < kLpOlder; ++j) b.lp[kLpOlder - 1 - j][i] = s.lowpass[s.lp_pos + static_cast<uint32_t>(j)];
  for (int j = 0; j < 5; ++j) b.disc[j][i] = s.disc[j];
  b.prev_output[i] = s.prev_output;
  b.clock_d[i] = static_cast<int16_t>(Clamp(20 * int64_t{s.bit_index} - 3 * int64_t{s.since_edge}));
  b.countdown[i] = static_cast<int16_t>(s.countdown);
  b.since[i] = b.taken[i] = b.edge_seen[i] = 0;
  b.alternations[i] = static_cast<int16_t>(Clamp(s.alternations));
  b.mark_run[i] = static_cast<int16_t>(Clamp(s.mark_run));
  b.alt_cleared[i] = b.mark_cleared[i] = 0;
  b.last_bit[i] = Mask(s.last_bit != 0);
  b.seizure[i] = Mask(s.seizure_seen != 0);
  b.marked[i] = Mask(s.mark_seen != 0);
  b.receiving[i] = Mask(s.receiving != 0);
  b.char_pos[i] = static_cast<int16_t>(s.char_pos);
  b.shift[i] = static_cast<int16_t>(s.shift);
  b.byte[i] = s.byte;
  b.live[i] = -1;
}

// A counter kept as a clamped working value: its real value at the end.
int32_t Counter(int32_t start, int16_t work, bool cleared) {
  if (cleared) return work;
  return static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(work - Clamp(start)));
}

void PutFsk(const LaneBlock& b, int i, FskDecoderState& s) {
  const int n = b.n;
  int32_t ring = 0, carrier = 0;
  for (int j = 0; j < 32; ++j) {
    const int16_t v = b.ring[j][i];
    s.ring[(s.ring_pos + static_cast<uint32_t>(j)) & 31] = v;
    ring += Abs32(v);
  }
  s.ring_pos = (s.ring_pos + static_cast<uint32_t>(n)) & 31;
  s.ring_sum = ring;
  for (int j = 0; j < 7; ++j) {
    const int16_t v = b.carrier[j][i];
    s.carrier[(s.carrier_pos + static_cast<uint32_t>(j)) % 7] = v;
    carrier += v;
  }
  s.carrier_pos = (s.carrier_pos + static_cast<uint32_t>(n)) % 7;
  s.carrier_sum = carrier;
  // Sample k of the call entered the line at position start - 1 - k.
  for (int k = n > 32 ? n - 32 : 0; k < n; ++k) {
    const uint32_t p = (s.bp_pos - 1u - static_cast<uint32_t>(k)) & 31;
    s.bandpass[p] = s.bandpass[p + 32] = b.bp[kBpOlder + k][i];
  }
  for (int k = n > 16 ? n - 16 : 0; k < n; ++k) {
    const uint32_t p = (s.lp_pos - 1u - static_cast<uint32_t>(k)) & 15;
    s.lowpass[p] = s.lowpass[p + 16] = b.lp[kLpOlder + k][i];
  }
  s.bp_pos = (s.bp_pos - static_cast<uint32_t>(n)) & 31;
  s.lp_pos = (s.lp_pos - static_cast<uint32_t>(n)) & 15;
  for (int j = 0; j < 5; ++j) s.disc[j] = b.disc[j][i];
  s.prev_output = b.prev_output[i];
  s.countdown = b.countdown[i];
  if (b.edge_seen[i] != 0) {
    s.since_edge = b.since[i];
    s.bit_index = 1 + b.taken[i];
  } else {
    s.since_edge = static_cast<int32_t>(static_cast<uint32_t>(s.since_edge) + static_cast<uint32_t>(n));
    s.bit_index = static_cast<int32_t>(static_cast<uint32_t>(s.bit_index) + static_cast<uint32_t>(b.taken[i]));
  }
  s.alternations = Counter(s.alternations, b.alternations[i], b.alt_cleared[i] != 0);
  s.mark_run = Counter(s.mark_run, b.mark_run[i], b.mark_cleared[i] != 0);
  s.last_bit = b.last_bit[i] != 0 ? 1 : 0;
  s.seizure_seen = b.seizure[i] != 0 ? 1 : 0;
  s.mark_seen = b.marked[i] != 0 ? 1 : 0;
  s.receiving = b.receiving[i] != 0 ? 1 : 0;
  s.char_pos = b.char_pos[i];
  s.shift = static_cast<uint16_t>(b.shift[i]);
  s.byte = static_cast<uint8_t>(b.byte[i]);
}

// A lane with nothing to do: benign values, results thrown away.
void TakeIdle(LaneBlock& b, int i) {
  static const DtmfState kDtmf{};
  static const FskDecoderState kFsk{};
  for (int k = 0; k < b.n; ++k) b.in[k][i] = 0;
  TakeDtmf(b, i, kDtmf);
  TakeFsk(b, i, kFsk);
  b.eval_at[i] = INT32_MAX;
  b.live[i] = 0;
  SetScaling(0, b.fsk_lmul[i], b.fsk_rmul[i], b.fsk_rnone[i]);
  SetScaling(0, b.dtmf_lmul[i], b.dtmf_rmul[i], b.dtmf_rnone[i]);
}

void Take(LaneBlock& b, int i, const LaneLine& l) {
  for (int k = 0; k < b.n; ++k) b.in[k][i] = l.input[k];
  SetScaling(l.fsk_shift, b.fsk_lmul[i], b.fsk_rmul[i], b.fsk_rnone[i]);
  SetScaling(l.dtmf_shift, b.dtmf_lmul[i], b.dtmf_rmul[i], b.dtmf_rnone[i]);
  static const DtmfState kDtmf{};
  static const FskDecoderState kFsk{};
  if (DtmfFits(*l.dtmf, l.dtmf_params)) {
    TakeDtmf(b, i, *l.dtmf);
    b.dtmf_lanes |= 1u << i;
  } else {
    TakeDtmf(b, i, kDtmf);
    b.eval_at[i] = INT32_MAX;
  }
  if (FskFits(*l.fsk, b.n)) {
    TakeFsk(b, i, *l.fsk);
    b.fsk_lanes |= 1u << i;
  } else {
    TakeFsk(b, i, kFsk);
    b.live[i] = 0;
  }
}

using PassFn = void (*)(LaneBlock&, int);

void RunPasses(PassFn pass, int width, uint32_t mask, const LaneLine* lines, int n, LaneResult* results) {
  LaneBlock b;
  b.n = n;
  b.lines = lines;
  b.results = results;
  for (int base = 0; base < static_cast<int>(kLaneLines); base += width) {
    const uint32_t group = ((1u << width) - 1) << base;
    if ((mask & group) == 0) continue;
    for (int i = base; i < base + width; ++i) {
      if (mask & (1u << i)) {
        Take(b, i, lines[i]);
      } else {
        TakeIdle(b, i);
      }
    }
    pass(b, base);
  }
  for (int i = 0; i < static_cast<int>(kLaneLines); ++i) {
    if ((mask & (1u << i)) == 0) continue;
    const LaneLine& l = lines[i];
    LaneResult& r = results[i];
    const uint32_t sum = 256u * static_cast<uint16_t>(b.level_hi[i]) + static_cast<uint16_t>(b.level_lo[i]);
    const uint32_t level = (3u * sum) >> 9;
    r.level = static_cast<uint16_t>(level > 0xFFFF ? 0xFFFF : level);
    if (b.dtmf_lanes & (1u << i)) {
      PutDtmf(b, i, *l.dtmf);
      r.digit = b.digit[i];
    } else {
      r.digit = DtmfOneLine(l, n);
    }
    if (b.fsk_lanes & (1u << i)) {
      if (b.live[i] != 0) PutFsk(b, i, *l.fsk);
    } else {
      FskOneLine(l, 0, n, r);
    }
  }
}

}  // namespace

void EvaluateLane(LaneBlock& b, int lane) {
  const LaneLine& l = b.lines[lane];
  DtmfState& s = *l.dtmf;
  for (int f = 0; f < 8; ++f) {
    s.s2[f] = b.s2[f][lane];
    s.s1[f] = b.s1[f][lane];
    b.s2[f][lane] = b.s1[f][lane] = 0;
  }
  const uint8_t code = DtmfEvaluate(s, l.dtmf_params);
  if (code != kDtmfNoDigit) b.digit[lane] = code;
  b.eval_at[lane] += l.dtmf_params.block_len + 1;
}

void DivertFskLane(LaneBlock& b, int lane, int k) {
  const LaneLine& l = b.lines[lane];
  FskDecoderState& s = *l.fsk;
  // Where the one-line decoder's positions stand after sample k; the reset
  // leaves them there.
  const uint32_t done = static_cast<uint32_t>(k) + 1;
  s.ring_pos = (s.ring_pos + done) & 31;
  s.carrier_pos = (s.carrier_pos + done) % 7;
  s.bp_pos = (s.bp_pos - done) & 31;
  s.lp_pos = (s.lp_pos - done) & 15;
  FskResetState(s);
  FskOneLine(l, k + 1, b.n, b.results[lane]);
  b.live[lane] = 0;
}

}  // namespace lanes

void RunLineLanesAt(simd::Level level, uint32_t lines_mask, const LaneLine* lines, int n, LaneResult* results) {
  if (n < 1 || n > kLaneFrameMax || lines == nullptr || results == nullptr) return;
  lines_mask &= lanes::kAllLines;
  for (uint32_t i = 0; i < kLaneLines; ++i) {
    if (lines_mask & (1u << i)) results[i] = LaneResult{};
  }
  switch (level) {
    case simd::Level::kAvx512:
      lanes::RunPasses(lanes::PassAvx512, 16, lines_mask, lines, n, results);
      return;
    case simd::Level::kAvx2:
      lanes::RunPasses(lanes::PassAvx2, 16, lines_mask, lines, n, results);
      return;
    case simd::Level::kSse2:
      lanes::RunPasses(lanes::PassSse2, 8, lines_mask, lines, n, results);
      return;
    case simd::Level::kScalar:
      break;
  }
  for (uint32_t i = 0; i < kLaneLines; ++i) {
    if ((lines_mask & (1u << i)) == 0) continue;
    const LaneLine& l = lines[i];
    LaneResult& r = results[i];
    r.level = CalcVoiceLevel(l.input, static_cast<int16_t>(n));
    r.digit = lanes::DtmfOneLine(l, n);
    lanes::FskOneLine(l, 0, n, r);
  }
}

void RunLineLanes(uint32_t lines_mask, const LaneLine* lines, int n, LaneResult* results) {
  RunLineLanesAt(simd::Active(), lines_mask, lines, n, results);
}

}  // namespace cardcore
