// FSK caller-ID decoder (Bell 202 and V.23), per channel, 16-bit fixed point.
//
// Per sample: amplitude normaliser (mean |x| of the last 32 raw samples
// brought to about 2048), 31-tap band-pass, 90-degree all-pass discriminator,
// 15-tap low-pass; the sign of the result is the bit. A bit clock locked to
// the sign changes takes bits at 1200 baud, and a three-phase receiver looks
// for the channel seizure (150 alternations), the mark run (50 ones), then
// frames 10-bit characters until the carrier is lost.
//
// Threads: FskDecode runs on the pipeline thread of the channel's card and
// is the only user of the channel's FskDecoderState. FskReset writes the
// state directly: session start (before the card threads) and the decoder
// itself on carrier loss. Any other thread asks for a reset with
// FskRequestReset; the request is a per-channel atomic flag that the
// channel's next FskDecode applies before its first sample.
//
// Layout: integers and fixed arrays only. The filter lines are stored twice
// in a row (a write goes to slot p and p + line length), so the newest-first
// window is always the contiguous run starting at the current position and
// a line shift is one index decrement. A reset refills the lines and the
// amplitude ring with one value each and leaves the positions alone: with
// every slot equal, where the ring starts is not observable, and all lines
// of a card keep the same positions, ready for side-by-side vector lanes.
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
};

// Decodes sLength samples of a channel; returns the bytes written to out.
// Refuses (message, 0, no state change) a channel outside 0..255,
// sLength > 160 and null pointers, in that order; sLength < 1 gives 0.
// A 160-sample frame completes at most four characters.
uint8_t FskDecode(int16_t sChannelNo, const int16_t* samples, int16_t sLength, uint8_t* out);
// Puts the channel into the seizure phase with cleared filters; clears a
// pending reset request. Ignores channels above 255.
void FskReset(uint32_t channel);
// Asks for FskReset(channel) from any thread; the channel's next FskDecode
// applies it before its first sample (the decoder state belongs to the
// pipeline thread). FskReset itself clears a pending request.
void FskRequestReset(uint32_t channel);

}  // namespace cardcore
