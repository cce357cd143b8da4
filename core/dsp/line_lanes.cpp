// Line lanes: the level dispatch, the moves between the lines' states and
// the lanes, the rare per-line moments, and the scalar level.
#include "core/dsp/line_lanes.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "core/dsp/line_lanes_block.h"
#include "core/dsp/pipeline.h"
#include "core/simd/transpose_sse2.h"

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

using simd::Transpose8;

// rows[k * step][lane0 + i] = src[i][k] for k < n and i < 8 (src[i] null:
// zeros), eight words of eight lanes at a time (SSE2, the x86-64 baseline).
void TransposeIn(const int16_t* const* src, int n, int16_t (*rows)[kRow], int lane0, int step = 1) {
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    __m128i r[8], out[8];
    for (int i = 0; i < 8; ++i) {
      r[i] = src[i] != nullptr ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[i] + k)) : _mm_setzero_si128();
    }
    Transpose8(r, out);
    for (int j = 0; j < 8; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[(k + j) * step] + lane0), out[j]);
  }
  for (; k < n; ++k) {
    for (int i = 0; i < 8; ++i) rows[k * step][lane0 + i] = src[i] != nullptr ? src[i][k] : 0;
  }
}

// dst[i][k] = rows[k * step][lane0 + i] for k < n and i < 8.
void TransposeOut(const int16_t (*rows)[kRow], int n, int16_t* const* dst, int lane0, int step = 1) {
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    __m128i r[8], out[8];
    for (int j = 0; j < 8; ++j) r[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[(k + j) * step] + lane0));
    Transpose8(r, out);
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[i] + k), out[i]);
  }
  for (; k < n; ++k) {
    for (int i = 0; i < 8; ++i) dst[i][k] = rows[k * step][lane0 + i];
  }
}

// Σ |v| >> 5 and Σ |v| & 31 over a 32-slot ring (its magnitude sum is 32 q + r).
void RingSums(const int16_t* ring, int32_t& q, int32_t& r) {
  q = r = 0;
  for (int j = 0; j < 32; ++j) {
    const int32_t a = Abs32(ring[j]);
    q += a >> 5;
    r += a & 31;
  }
}

// A doubled line (slot p and p + size hold the same value) after the newest m
// values were written newest first at line[head ..]: their twins.
template <uint32_t kSize>
void Twin(int16_t* line, uint32_t head, uint32_t m) {
  const uint32_t low = m < kSize - head ? m : kSize - head;  // slots head .. kSize - 1
  std::memcpy(line + head + kSize, line + head, low * sizeof(int16_t));
  if (m > low) std::memcpy(line, line + kSize, (m - low) * sizeof(int16_t));
}

// out[j] = ring[(pos + j) mod 32], and back.
void Unturn(const int16_t* ring, uint32_t pos, int16_t* out) {
  std::memcpy(out, ring + pos, (32 - pos) * sizeof(int16_t));
  std::memcpy(out + (32 - pos), ring, pos * sizeof(int16_t));
}
void Turn(const int16_t* in, uint32_t pos, int16_t* ring) {
  std::memcpy(ring + pos, in, (32 - pos) * sizeof(int16_t));
  std::memcpy(ring, in + (32 - pos), pos * sizeof(int16_t));
}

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
// (The ring's split sums are left in q and r.)
bool DtmfFits(const DtmfState& s, const DtmfParams& p, int32_t& q, int32_t& r) {
  if (p.guard || s.hist_pos >= 32) return false;
  RingSums(s.hist, q, r);
  return 32 * q + r == s.hist_sum;
}

bool FskFits(const FskDecoderState& s, int n, int32_t& q, int32_t& r) {
  auto flag = [](int32_t v) { return v == 0 || v == 1; };
  auto small = [](int32_t v) { return v >= -30000 && v <= 30000; };
  const int32_t room = INT32_MAX - n;
  if (!flag(s.seizure_seen) || !flag(s.mark_seen) || !flag(s.receiving) || !flag(s.last_bit)) return false;
  if (!small(s.countdown) || !small(s.char_pos)) return false;
  if (s.since_edge > room || s.bit_index > room || s.alternations > room || s.mark_run > room) return false;
  if (s.ring_pos >= 32 || s.carrier_pos >= 7 || s.bp_pos >= 32 || s.lp_pos >= 16) return false;
  int32_t carrier = 0;
  RingSums(s.ring, q, r);
  for (int16_t v : s.carrier) carrier += v;
  return 32 * q + r == s.ring_sum && carrier == s.carrier_sum;
}

// The DTMF states of lanes lane0 .. lane0 + 7 into the block.
void TakeDtmf(LaneBlock& b, int lane0, const DtmfState* const* st) {
  alignas(16) int16_t hist[8][32];
  const int16_t *h[8], *s2[8], *s1[8];
  for (int i = 0; i < 8; ++i) {
    const DtmfState& s = *st[i];
    Unturn(s.hist, s.hist_pos, hist[i]);
    b.eval_at[lane0 + i] = s.remain > 0 ? s.remain : 0;
    b.digit[lane0 + i] = kDtmfNoDigit;
    h[i] = hist[i];
    s2[i] = s.s2;
    s1[i] = s.s1;
  }
  TransposeIn(h, 32, b.hist, lane0);
  TransposeIn(s2, 8, b.s2, lane0);
  TransposeIn(s1, 8, b.s1, lane0);
}

// Back into the states of the lanes whose entry is not null.
void PutDtmf(const LaneBlock& b, int lane0, DtmfState* const* st) {
  alignas(16) int16_t hist[8][32], spare[2][8][8];
  int16_t *h[8], *s2[8], *s1[8];
  for (int i = 0; i < 8; ++i) {
    h[i] = hist[i];
    s2[i] = st[i] != nullptr ? st[i]->s2 : spare[0][i];
    s1[i] = st[i] != nullptr ? st[i]->s1 : spare[1][i];
  }
  TransposeOut(b.hist, 32, h, lane0);
  TransposeOut(b.s2, 8, s2, lane0);
  TransposeOut(b.s1, 8, s1, lane0);
  for (int i = 0; i < 8; ++i) {
    if (st[i] == nullptr) continue;
    DtmfState& s = *st[i];
    Turn(hist[i], s.hist_pos, s.hist);
    s.hist_pos = (s.hist_pos + static_cast<uint32_t>(b.n)) & 31;
    s.hist_sum = 32 * static_cast<uint16_t>(b.hist_q[lane0 + i]) + static_cast<uint16_t>(b.hist_r[lane0 + i]);
    s.remain = b.eval_at[lane0 + i] - b.n;
    s.guard_count = 0;
  }
}

// The FSK states of lanes lane0 .. lane0 + 7 into the block.
void TakeFsk(LaneBlock& b, int lane0, const FskDecoderState* const* st) {
  alignas(16) int16_t ring[8][32], car[8][7];
  const int16_t *rp[8], *bpp[8], *lpp[8], *cp[8], *dp[8];
  for (int i = 0; i < 8; ++i) {
    const FskDecoderState& s = *st[i];
    const int l = lane0 + i;
    Unturn(s.ring, s.ring_pos, ring[i]);
    int32_t h = 0, lo = 0;
    for (uint32_t j = 0, at = s.carrier_pos; j < 7; ++j, at = at == 6 ? 0 : at + 1) {
      car[i][j] = s.carrier[at];
      h += car[i][j] >> 8;
      lo += car[i][j] & 255;
    }
    b.car_h[l] = static_cast<int16_t>(h);
    b.car_l[l] = static_cast<int16_t>(lo);
    rp[i] = ring[i];
    bpp[i] = s.bandpass + s.bp_pos;
    lpp[i] = s.lowpass + s.lp_pos;
    cp[i] = car[i];
    dp[i] = s.disc;
    b.prev_output[l] = s.prev_output;
    b.clock_d[l] = static_cast<int16_t>(Clamp(20 * int64_t{s.bit_index} - 3 * int64_t{s.since_edge}));
    b.countdown[l] = static_cast<int16_t>(s.countdown);
    b.since[l] = b.taken[l] = b.edge_seen[l] = 0;
    b.alternations[l] = static_cast<int16_t>(Clamp(s.alternations));
    b.mark_run[l] = static_cast<int16_t>(Clamp(s.mark_run));
    b.alt_cleared[l] = b.mark_cleared[l] = 0;
    b.last_bit[l] = Mask(s.last_bit != 0);
    b.seizure[l] = Mask(s.seizure_seen != 0);
    b.marked[l] = Mask(s.mark_seen != 0);
    b.receiving[l] = Mask(s.receiving != 0);
    b.char_pos[l] = static_cast<int16_t>(s.char_pos);
    b.shift[l] = static_cast<int16_t>(s.shift);
    b.byte[l] = s.byte;
  }
  TransposeIn(rp, 32, b.ring, lane0);
  // The lines newest first in the state, oldest first in the block.
  TransposeIn(bpp, kBpOlder, b.bp + kBpOlder - 1, lane0, -1);
  TransposeIn(lpp, kLpOlder, b.lp + kLpOlder - 1, lane0, -1);
  TransposeIn(cp, 7, b.carrier, lane0);
  TransposeIn(dp, 5, b.disc, lane0);
}

// A counter kept as a clamped working value: its real value at the end.
int32_t Counter(int32_t start, int16_t work, bool cleared) {
  if (cleared) return work;
  return static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(work - Clamp(start)));
}

// Back into the states of the lanes whose entry is not null.
void PutFsk(const LaneBlock& b, int lane0, FskDecoderState* const* st) {
  const int n = b.n;
  const int bp_rows = n > 32 ? 32 : n, lp_rows = n > 16 ? 16 : n;
  alignas(16) int16_t ring[8][32], car[8][7], spare[8][64];
  int16_t *rp[8], *bpp[8], *lpp[8], *cp[8], *dp[8];
  for (int i = 0; i < 8; ++i) {
    FskDecoderState* s = st[i];
    rp[i] = ring[i];
    cp[i] = car[i];
    // The lines end at their new heads, newest first.
    bpp[i] = s != nullptr ? s->bandpass + ((s->bp_pos - static_cast<uint32_t>(n)) & 31) : spare[i];
    lpp[i] = s != nullptr ? s->lowpass + ((s->lp_pos - static_cast<uint32_t>(n)) & 15) : spare[i];
    dp[i] = s != nullptr ? s->disc : spare[i];
  }
  TransposeOut(b.ring, 32, rp, lane0);
  TransposeOut(b.bp + kBpOlder + n - 1, bp_rows, bpp, lane0, -1);
  TransposeOut(b.lp + kLpOlder + n - 1, lp_rows, lpp, lane0, -1);
  TransposeOut(b.carrier, 7, cp, lane0);
  TransposeOut(b.disc, 5, dp, lane0);
  for (int i = 0; i < 8; ++i) {
    if (st[i] == nullptr) continue;
    FskDecoderState& s = *st[i];
    const int l = lane0 + i;
    Turn(ring[i], s.ring_pos, s.ring);
    s.ring_pos = (s.ring_pos + static_cast<uint32_t>(n)) & 31;
    s.ring_sum = 32 * static_cast<uint16_t>(b.ring_q[l]) + static_cast<uint16_t>(b.ring_r[l]);
    int32_t carrier = 0;
    for (uint32_t j = 0, at = s.carrier_pos; j < 7; ++j, at = at == 6 ? 0 : at + 1) {
      s.carrier[at] = car[i][j];
      carrier += car[i][j];
    }
    s.carrier_pos = (s.carrier_pos + static_cast<uint32_t>(n)) % 7;
    s.carrier_sum = carrier;
    s.bp_pos = (s.bp_pos - static_cast<uint32_t>(n)) & 31;
    s.lp_pos = (s.lp_pos - static_cast<uint32_t>(n)) & 15;
    Twin<32>(s.bandpass, s.bp_pos, static_cast<uint32_t>(bp_rows));
    Twin<16>(s.lowpass, s.lp_pos, static_cast<uint32_t>(lp_rows));
    s.prev_output = b.prev_output[l];
    s.countdown = b.countdown[l];
    if (b.edge_seen[l] != 0) {
      s.since_edge = b.since[l];
      s.bit_index = 1 + b.taken[l];
    } else {
      s.since_edge = static_cast<int32_t>(static_cast<uint32_t>(s.since_edge) + static_cast<uint32_t>(n));
      s.bit_index = static_cast<int32_t>(static_cast<uint32_t>(s.bit_index) + static_cast<uint32_t>(b.taken[l]));
    }
    s.alternations = Counter(s.alternations, b.alternations[l], b.alt_cleared[l] != 0);
    s.mark_run = Counter(s.mark_run, b.mark_run[l], b.mark_cleared[l] != 0);
    s.last_bit = b.last_bit[l] != 0 ? 1 : 0;
    s.seizure_seen = b.seizure[l] != 0 ? 1 : 0;
    s.mark_seen = b.marked[l] != 0 ? 1 : 0;
    s.receiving = b.receiving[l] != 0 ? 1 : 0;
    s.char_pos = b.char_pos[l];
    s.shift = static_cast<uint16_t>(b.shift[l]);
    s.byte = static_cast<uint8_t>(b.byte[l]);
  }
}

using PassFn = void (*)(LaneBlock&, int);

void RunPasses(PassFn pass, int width, uint32_t mask, const LaneLine* lines, int n, LaneResult* results) {
  static const DtmfState kFreshDtmf{};
  static const FskDecoderState kFreshFsk{};
  LaneBlock b;
  b.n = n;
  b.lines = lines;
  b.results = results;
  for (int base = 0; base < static_cast<int>(kLaneLines); base += width) {
    const uint32_t group = ((1u << width) - 1) << base;
    if ((mask & group) == 0) continue;
    // Lanes with nothing to do, and detectors whose state the lanes do not
    // hold exactly, run on fresh states whose results are not used.
    const int16_t* input[kLaneLines] = {};
    const DtmfState* dtmf[kLaneLines];
    const FskDecoderState* fsk[kLaneLines];
    for (int i = base; i < base + width; ++i) {
      const LaneLine& l = lines[i];
      const bool here = (mask & (1u << i)) != 0;
      dtmf[i] = &kFreshDtmf;
      fsk[i] = &kFreshFsk;
      SetScaling(here ? l.fsk_shift : 0, b.fsk_lmul[i], b.fsk_rmul[i], b.fsk_rnone[i]);
      SetScaling(here ? l.dtmf_shift : 0, b.dtmf_lmul[i], b.dtmf_rmul[i], b.dtmf_rnone[i]);
      int32_t hq = 0, hr = 0, rq = 0, rr = 0;
      if (here) {
        input[i] = l.input;
        if (DtmfFits(*l.dtmf, l.dtmf_params, hq, hr)) {
          dtmf[i] = l.dtmf;
          b.dtmf_lanes |= 1u << i;
        }
        if (FskFits(*l.fsk, n, rq, rr)) {
          fsk[i] = l.fsk;
          b.fsk_lanes |= 1u << i;
        }
      }
      if (dtmf[i] == &kFreshDtmf) RingSums(kFreshDtmf.hist, hq, hr);
      if (fsk[i] == &kFreshFsk) RingSums(kFreshFsk.ring, rq, rr);
      b.hist_q[i] = static_cast<int16_t>(hq);
      b.hist_r[i] = static_cast<int16_t>(hr);
      b.ring_q[i] = static_cast<int16_t>(rq);
      b.ring_r[i] = static_cast<int16_t>(rr);
    }
    for (int i = base; i < base + width; i += 8) {
      TransposeIn(input + i, n, b.in, i);
      TakeDtmf(b, i, dtmf + i);
      TakeFsk(b, i, fsk + i);
    }
    for (int i = base; i < base + width; ++i) {
      if ((b.dtmf_lanes & (1u << i)) == 0) b.eval_at[i] = INT32_MAX;
      b.live[i] = Mask((b.fsk_lanes & (1u << i)) != 0);
    }
    pass(b, base);
  }
  for (int base = 0; base < static_cast<int>(kLaneLines); base += 8) {
    if ((mask & (0xFFu << base)) == 0) continue;
    DtmfState* dtmf[8];
    FskDecoderState* fsk[8];
    for (int i = 0; i < 8; ++i) {
      const int l = base + i;
      dtmf[i] = b.dtmf_lanes & (1u << l) ? lines[l].dtmf : nullptr;
      fsk[i] = (b.fsk_lanes & (1u << l)) && b.live[l] != 0 ? lines[l].fsk : nullptr;
    }
    PutDtmf(b, base, dtmf);
    PutFsk(b, base, fsk);
  }
  for (int i = 0; i < static_cast<int>(kLaneLines); ++i) {
    if ((mask & (1u << i)) == 0) continue;
    const LaneLine& l = lines[i];
    LaneResult& r = results[i];
    const uint32_t sum = 256u * static_cast<uint16_t>(b.level_hi[i]) + static_cast<uint16_t>(b.level_lo[i]);
    const uint32_t level = (3u * sum) >> 9;
    r.level = static_cast<uint16_t>(level > 0xFFFF ? 0xFFFF : level);
    if (b.dtmf_lanes & (1u << i)) {
      r.digit = b.digit[i];
    } else {
      r.digit = DtmfOneLine(l, n);
    }
    if ((b.fsk_lanes & (1u << i)) == 0) FskOneLine(l, 0, n, r);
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
