// DTMF detector: per-channel Goertzel bank in 16-bit fixed point.
#pragma once

#include <cstdint>

namespace cardcore {

inline constexpr int MAX_CHANNEL_DTMF = 256;

struct DtmfState {
  int32_t remain = 0;          // samples still to filter in the current block
  uint8_t prev_digit = 0;      // code of the last accepted block, 16 = none
  int32_t rearmed = 0;         // 1 = a new digit may be reported
  int16_t* hist_pos = nullptr; // next write position in hist
  int16_t hist[32] = {};       // last 32 input samples
  int16_t goertzel[8][2] = {}; // per filter: s(n-2), s(n-1)
  int16_t energy[8] = {};      // energies of the last evaluated block
};

// The code of the last digit reported within the samples, or 0xFF.
uint8_t DtmfDetect(int16_t sChannelNo, const int16_t* samples, int16_t sLength);
// One sample; 1 when a digit is reported (written to *digit).
int DtmfStep(uint32_t channel, int16_t sample, uint8_t* digit);
void DtmfInit(DtmfState* state);

}  // namespace cardcore
