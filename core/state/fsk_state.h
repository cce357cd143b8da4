// FskDecoderState: the FSK caller-ID decoder's per-channel state (core/dsp/fsk.h).
#pragma once

#include <cstdint>

namespace cardcore {

inline constexpr int16_t kFskRingStart = 2056;   // amplitude ring content after a reset

struct FskDecoderState {
  uint8_t byte = 0;                  // the character completed last
  uint8_t seizure_seen = 0;          // channel seizure recognised
  uint8_t mark_seen = 0;             // mark run recognised
  uint8_t receiving = 0;             // a bit was taken in the character phase
  int32_t last_bit = 0;              // previous bit, seizure phase
  int32_t alternations = 0;          // current run of alternating bits
  int32_t mark_run = 0;              // current run of 1 bits
  int32_t since_edge = 0;            // samples since the output's last sign change
  int32_t countdown = 4;             // samples until the next bit-clock test
  int32_t bit_index = 1;             // next bit counted from the last sign change
  int32_t char_pos = 1;              // 0 idle, 1 start bit, 2..9 data, 10 stop bit
  int16_t prev_output = 0;           // last low-pass output
  uint16_t shift = 0;                // character being assembled
  int32_t ring_sum = 32 * kFskRingStart;  // Σ |ring[i]|
  int32_t carrier_sum = 0;           // carrier energy: Σ carrier[i]
  uint32_t ring_pos = 0;             // next slot of the amplitude ring (0..31)
  uint32_t carrier_pos = 0;          // next slot of the carrier window (0..6)
  uint32_t bp_pos = 0;               // head of the band-pass window (0..31)
  uint32_t lp_pos = 0;               // head of the low-pass window (0..15)
  int16_t disc[5] = {};              // x[n], x[n-1], x[n-2], y[n-1], y[n-2]
  int16_t carrier[7] = {};           // |o| of the 7 newest outputs (ring)
  alignas(16) int16_t ring[32] = {   // the 32 newest raw input samples
      kFskRingStart, kFskRingStart, kFskRingStart, kFskRingStart, kFskRingStart, kFskRingStart,
      kFskRingStart, kFskRingStart, kFskRingStart, kFskRingStart, kFskRingStart, kFskRingStart,
      kFskRingStart, kFskRingStart, kFskRingStart, kFskRingStart, kFskRingStart, kFskRingStart,
      kFskRingStart, kFskRingStart, kFskRingStart, kFskRingStart, kFskRingStart, kFskRingStart,
      kFskRingStart, kFskRingStart, kFskRingStart, kFskRingStart, kFskRingStart, kFskRingStart,
      kFskRingStart, kFskRingStart};
  alignas(16) int16_t bandpass[64] = {};  // normalised samples, line of 31 (+1) stored twice
  alignas(16) int16_t lowpass[32] = {};   // discriminator products, line of 15 (+1) stored twice

  friend bool operator==(const FskDecoderState&, const FskDecoderState&) = default;
};

}  // namespace cardcore
