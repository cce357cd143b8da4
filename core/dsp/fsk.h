// FSK caller-ID decoder (Bell 202 and V.23), per channel, 16-bit fixed point.
#pragma once

#include <cstdint>

namespace cardcore {

struct FskDecoderState {
  uint8_t byte = 0;
  int16_t carrier[7] = {};
  int16_t bandpass[31] = {};
  int16_t disc[5] = {};
  int16_t lowpass[15] = {};
  uint8_t seizure_seen = 0, mark_seen = 0, receiving = 0;
  int32_t last_bit = 0, alternations = 0, mark_run = 0, since_edge = 0;
  int32_t countdown = 4, bit_index = 1, char_pos = 1;
  int16_t prev_output = 0;
  uint16_t shift = 0;
  uint32_t ring_pos = 0;
  int16_t ring[32] = {};
};

// Decodes sLength samples of a channel; returns the bytes written to out.
uint8_t FskDecode(int16_t sChannelNo, const int16_t* samples, int16_t sLength, uint8_t* out);
void FskReset(uint32_t channel);
// Asks for FskReset(channel) from any thread; the channel's next FskDecode
// applies it before its first sample (the decoder state belongs to the
// pipeline thread). FskReset itself clears a pending request.
void FskRequestReset(uint32_t channel);

}  // namespace cardcore
