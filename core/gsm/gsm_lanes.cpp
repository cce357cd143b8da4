// Lane encoder: the level dispatch, the moves between one line's samples,
// frames and state and the lanes, and the scalar level.
//
// A pass computes every lane of its width; lanes outside the caller's set
// are fed silence and their state is put back afterwards, so they come out
// as they went in. A pass whose lanes are all outside the set is skipped.
#include <cstring>

#include "core/gsm/gsm_lanes.h"
#include "core/gsm/gsm_lanes_levels.h"

namespace cardcore::gsm {

void LoadLane(const LaneState& s, uint32_t lane, EncoderState& out) {
  for (size_t i = 0; i < kHistory; ++i) out.dp[i] = s.dp[i][lane];
  for (size_t i = 0; i < 8; ++i) {
    out.u[i] = s.u[i][lane];
    out.larpp[i] = s.larpp[i][lane];
  }
  out.z2 = s.z2[lane];
  out.z1 = s.z1[lane];
  out.mp = s.mp[lane];
}

void StoreLane(LaneState& s, uint32_t lane, const EncoderState& in) {
  for (size_t i = 0; i < kHistory; ++i) s.dp[i][lane] = in.dp[i];
  for (size_t i = 0; i < 8; ++i) {
    s.u[i][lane] = in.u[i];
    s.larpp[i][lane] = in.larpp[i];
  }
  s.z2[lane] = in.z2;
  s.z1[lane] = in.z1;
  s.mp[lane] = in.mp;
}

void ResetLane(LaneState& s, uint32_t lane) {
  if (lane >= kMaxLanes) return;
  EncoderState fresh;
  Reset(fresh);
  StoreLane(s, lane, fresh);
}

void ResetAllLanes(LaneState& s) { std::memset(&s, 0, sizeof(s)); }

namespace {

// The lane's parameters out of the rows, then the one-line packing.
void PackLane(const int16_t* params, uint32_t lane, uint8_t* frame) {
  auto row = [&](int r) { return params[r * kMaxLanes + lane]; };
  FrameParams p;
  for (int i = 0; i < 8; ++i) p.larc[i] = row(i);
  for (size_t j = 0; j < kSubframes; ++j) {
    const int at = 8 + 17 * static_cast<int>(j);
    p.nc[j] = row(at);
    p.bc[j] = row(at + 1);
    p.mc[j] = row(at + 2);
    p.xmaxc[j] = row(at + 3);
    for (size_t i = 0; i < kPulses; ++i) p.xmc[j * kPulses + i] = row(at + 4 + static_cast<int>(i));
  }
  PackFrame(p, frame);
}

using PassFn = void (*)(LaneState&, const int16_t*, int16_t*, int);

void RunPasses(PassFn pass, int width, LaneState& s, uint32_t lanes, const int16_t* const* pcm,
               uint8_t* const* frames) {
  alignas(64) int16_t in[kSamples][kMaxLanes];
  alignas(64) int16_t params[kParamRows][kMaxLanes];
  for (int base = 0; base < static_cast<int>(kMaxLanes); base += width) {
    const uint32_t group = ((1u << width) - 1) << base;
    if ((lanes & group) == 0) continue;
    EncoderState kept[kMaxLanes];
    for (int lane = base; lane < base + width; ++lane) {
      if (lanes & (1u << lane)) {
        for (size_t k = 0; k < kSamples; ++k) in[k][lane] = pcm[lane][k];
      } else {
        for (size_t k = 0; k < kSamples; ++k) in[k][lane] = 0;
        LoadLane(s, lane, kept[lane]);
      }
    }
    pass(s, &in[0][0], &params[0][0], base);
    for (int lane = base; lane < base + width; ++lane) {
      if (lanes & (1u << lane)) {
        PackLane(&params[0][0], lane, frames[lane]);
      } else {
        StoreLane(s, lane, kept[lane]);
      }
    }
  }
}

}  // namespace

void EncodeLanesAt(simd::Level level, LaneState& s, uint32_t lanes, const int16_t* const* pcm,
                   uint8_t* const* frames) {
  lanes &= (1u << kMaxLanes) - 1;
  switch (level) {
    case simd::Level::kAvx512:
      RunPasses(EncodePassAvx512, 16, s, lanes, pcm, frames);
      return;
    case simd::Level::kAvx2:
      RunPasses(EncodePassAvx2, 16, s, lanes, pcm, frames);
      return;
    case simd::Level::kSse2:
      RunPasses(EncodePassSse2, 8, s, lanes, pcm, frames);
      return;
    case simd::Level::kScalar:
      break;
  }
  for (uint32_t lane = 0; lane < kMaxLanes; ++lane) {
    if ((lanes & (1u << lane)) == 0) continue;
    EncoderState one;
    LoadLane(s, lane, one);
    EncodeFrame(one, pcm[lane], frames[lane]);
    StoreLane(s, lane, one);
  }
}

void EncodeLanes(LaneState& s, uint32_t lanes, const int16_t* const* pcm, uint8_t* const* frames) {
  EncodeLanesAt(simd::Active(), s, lanes, pcm, frames);
}

}  // namespace cardcore::gsm
