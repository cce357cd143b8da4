// DtmfState: the DTMF detector's per-channel state (core/dsp/dtmf.h).
//
// Integers and fixed arrays only (no pointers), so the states of one card's
// lines can be processed side by side in vector lanes.
#pragma once

#include <cstdint>

namespace cardcore {

inline constexpr int MAX_CHANNEL_DTMF = 256;
inline constexpr uint8_t kDtmfNoDigit = 0xFF;     // DtmfDetect: nothing reported
inline constexpr uint8_t kDtmfNoCandidate = 16;   // prev_digit: no candidate
inline constexpr int kDtmfGuardBlockMax = 256;    // longest block the guard keeps

struct DtmfState {
  int32_t remain = 120;              // samples still to filter in the current block
  uint8_t prev_digit = kDtmfNoCandidate;  // code of the last accepted block
  int32_t rearmed = 1;               // 1 = a new digit may be reported
  uint32_t hist_pos = 0;             // next write index in hist (0..31)
  int32_t hist_sum = 0;              // Σ |hist[i]|, kept in step with hist
  alignas(16) int16_t hist[32] = {};      // last 32 input samples
  alignas(16) int16_t s2[8] = {};         // filter k: state s(n-2)
  alignas(16) int16_t s1[8] = {};         // filter k: state s(n-1)
  alignas(16) int16_t energy[8] = {};     // energies of the last evaluated block
  // Talk-off guard (off unless asked for): the input samples of the current
  // block, kept only while the guard is on, for the checks made when a block
  // looks like a digit.
  int32_t guard_count = 0;                // samples in guard_block
  alignas(16) int16_t guard_block[kDtmfGuardBlockMax] = {};

  friend bool operator==(const DtmfState&, const DtmfState&) = default;
};

}  // namespace cardcore
