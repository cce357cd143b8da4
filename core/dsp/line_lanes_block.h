// The working block of the lane kernel (line_lanes.h): every line's detector
// state and frame laid out across 16 lanes, [row][lane], 16-bit words. Filled
// from the lines' states by line_lanes.cpp, run by a level's pass, put back.
//
// Rings are turned to a common start: slot j of a lane's ring is slot
// (pos + j) mod size of its state, so sample k of the call meets slot k mod
// size in every lane. The FIR lines are linear: their older values first, then
// one row per sample of the call.
//
// Counters that may outgrow 16 bits are kept as a 16-bit working value (the
// start value clamped so that every comparison within one call comes out as
// with the real value) and the real value is put together at the end: the
// bit clock's position as D = 20 * bit_index - 3 * since_edge with the counts
// since the call's last edge, the seizure and mark counters with a flag that
// says whether they were cleared in the call.
//
// Masks are all ones (true) or zero per lane.
#pragma once

#include <cstdint>

#include "core/dsp/line_lanes.h"

namespace cardcore::lanes {

inline constexpr int kRow = 16;        // lanes per row
inline constexpr int kBpOlder = 30;    // band-pass values before the call's first sample
inline constexpr int kLpOlder = 14;    // low-pass values before it
inline constexpr int kClampCount = 1000;  // working value bound of the long counters

struct alignas(64) LaneBlock {
  int n = 0;
  uint32_t dtmf_lanes = 0;  // lanes whose DTMF runs in the vector pass
  uint32_t fsk_lanes = 0;   // lanes whose FSK runs in the vector pass
  const LaneLine* lines = nullptr;
  LaneResult* results = nullptr;

  int16_t in[kLaneFrameMax][kRow];  // the input, one row per sample

  // Working-frame scalings: y = x * lmul (wrapping), then, where rnone is
  // false, y = (y * rmul) >> 15 (arithmetic right shift).
  int16_t fsk_lmul[kRow], fsk_rmul[kRow], fsk_rnone[kRow];
  int16_t dtmf_lmul[kRow], dtmf_rmul[kRow], dtmf_rnone[kRow];

  // Voice level: Σ (|x| >> 8) and Σ (|x| & 255) over the frame.
  int16_t level_hi[kRow], level_lo[kRow];

  // ---- DTMF ----
  int16_t hist[32][kRow];                 // level history ring
  int16_t hist_q[kRow], hist_r[kRow];     // Σ |h| >> 5 and Σ |h| & 31 over the ring
  int16_t xd[kLaneFrameMax][kRow];        // the limited working frame
  int16_t s2[8][kRow], s1[8][kRow];       // Goertzel states
  int32_t eval_at[kRow];                  // sample of the lane's next block evaluation
  uint8_t digit[kRow];                    // the last digit reported in the call

  // ---- FSK ----
  int16_t ring[32][kRow];                 // amplitude ring
  int16_t ring_q[kRow], ring_r[kRow];     // Σ |v| >> 5 and Σ |v| & 31 over the ring
  int16_t bp[kBpOlder + kLaneFrameMax][kRow];  // normalised samples
  int16_t b1[kLaneFrameMax][kRow];        // band-pass outputs
  int16_t disc[5][kRow];                  // x[n], x[n-1], x[n-2], y[n-1], y[n-2]
  int16_t lp[kLpOlder + kLaneFrameMax][kRow];  // discriminator products
  int16_t o[kLaneFrameMax][kRow];         // low-pass outputs: the demodulated signal
  int16_t carrier[7][kRow];               // carrier window ring
  int16_t car_h[kRow], car_l[kRow];       // Σ c >> 8 (arithmetic) and Σ c & 255: energy = 256 h + l
  int16_t prev_output[kRow];
  int16_t clock_d[kRow];                  // 20 * bit_index - 3 * since_edge, clamped
  int16_t countdown[kRow];
  int16_t since[kRow];                    // samples since the call's last edge (or its start)
  int16_t taken[kRow];                    // bits taken since then
  int16_t edge_seen[kRow];                // mask: an edge in this call
  int16_t alternations[kRow], alt_cleared[kRow];
  int16_t mark_run[kRow], mark_cleared[kRow];
  int16_t last_bit[kRow];                 // mask
  int16_t seizure[kRow], marked[kRow], receiving[kRow];  // masks
  int16_t char_pos[kRow];
  int16_t shift[kRow];                    // as an unsigned word
  int16_t byte[kRow];
  int16_t live[kRow];                     // mask: the lane's FSK is still the vector pass's
};

// Rare moments, handed to the one-line code (line_lanes.cpp):
// lane's block evaluation at this sample, its filter states in s2/s1 (cleared
// here); records a reported digit.
void EvaluateLane(LaneBlock& b, int lane);
// lane lost its carrier at sample k while receiving: its decoder resets there
// and the one-line decoder takes the rest of the frame (live cleared).
void DivertFskLane(LaneBlock& b, int lane, int k);

// One pass of a level over lanes base .. base + width - 1 (the width of the
// level's words).
void PassSse2(LaneBlock& b, int base);    // width 8
void PassAvx2(LaneBlock& b, int base);    // width 16
void PassAvx512(LaneBlock& b, int base);  // width 16

}  // namespace cardcore::lanes
