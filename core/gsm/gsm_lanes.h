// GSM 06.10 encoder across the lines of one card: line i in vector lane i,
// every piece of encoder state laid out across the lanes (structure of
// arrays), one frame per line and call. Frames are bit-identical to the
// single-line EncodeFrame (and so to libgsm) at every vector level.
//
// Levels (core/simd): AVX-512 and AVX2 take all 16 lanes in one pass, SSE2 in
// passes of 8, scalar one lane after the other through EncodeFrame.
//
// Threads: one LaneState serves one card's lines on one thread at a time.
// EncodeLanes allocates nothing and takes no lock.
#pragma once

#include <cstdint>

#include "core/gsm/gsm_encoder.h"
#include "core/simd/simd_level.h"

namespace cardcore::gsm {

inline constexpr uint32_t kMaxLanes = 16;

// Encoder state of up to 16 lines; [row][lane]. All zero = 16 fresh encoders.
struct alignas(64) LaneState {
  int16_t dp[kHistory][kMaxLanes];
  int16_t u[8][kMaxLanes];
  int16_t larpp[8][kMaxLanes];
  int32_t z2[kMaxLanes];
  int16_t z1[kMaxLanes];
  int16_t mp[kMaxLanes];
};

void ResetLane(LaneState& s, uint32_t lane);
void ResetAllLanes(LaneState& s);

// For every lane whose bit is set in `lanes`: frames[lane][0..32] := the
// frame of pcm[lane][0..159], advancing that lane's state. Other lanes'
// states stay as they were and their pointers are not read.
void EncodeLanes(LaneState& s, uint32_t lanes, const int16_t* const* pcm, uint8_t* const* frames);
// The same at a given level (which the CPU must support).
void EncodeLanesAt(simd::Level level, LaneState& s, uint32_t lanes, const int16_t* const* pcm,
                   uint8_t* const* frames);

// A lane's state as a single-line state, and back.
void LoadLane(const LaneState& s, uint32_t lane, EncoderState& out);
void StoreLane(LaneState& s, uint32_t lane, const EncoderState& in);

}  // namespace cardcore::gsm
