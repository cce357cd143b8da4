// GSM 06.10 full-rate speech encoder, our own implementation of the codec's
// fixed-point algorithm: 160 samples (20 ms at 8 kHz) in, one 33-byte packed
// frame out, the encoder state carried from frame to frame. Its frames are
// bit-identical to libgsm's gsm_encode for the same input and state history
// (the tests compare the two).
//
// Two forms share one arithmetic:
//   EncodeFrame      one line, its state in an EncoderState;
//   EncodeLanes      the lines of one card at once, line i in vector lane i
//                    (gsm_lanes.h).
//
// Threads: pure functions of the state passed in; one state serves one line
// on one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cardcore::gsm {

inline constexpr size_t kSamples = 160;    // samples per frame
inline constexpr size_t kFrameBytes = 33;  // packed frame
inline constexpr size_t kSubframes = 4;    // 40 samples each
inline constexpr size_t kSubSamples = 40;
inline constexpr size_t kHistory = 120;    // reconstructed residual kept for the lag search
inline constexpr size_t kPulses = 13;      // RPE pulses per subframe
inline constexpr size_t kLags = 81;        // LTP lags 40..120

// What one line's encoder carries from one frame to the next. All zero is
// the state of a fresh encoder.
struct EncoderState {
  int16_t dp[kHistory];  // reconstructed short-term residual of the last 120 samples
  int16_t u[8];          // short-term analysis lattice memory
  int16_t larpp[8];      // decoded log-area ratios of the previous frame
  int32_t z2;            // offset compensation: recursive part (long word)
  int16_t z1;            // offset compensation: previous downscaled sample
  int16_t mp;            // pre-emphasis: previous filtered sample
};

void Reset(EncoderState& s);

// The coded parameters of one frame, in the order they are packed.
struct FrameParams {
  int16_t larc[8];                   // coded log-area ratios (0-based, 6,6,5,5,4,4,3,3 bits)
  int16_t nc[kSubframes];            // LTP lag, 40..120 (7 bits)
  int16_t bc[kSubframes];            // LTP gain code (2 bits)
  int16_t mc[kSubframes];            // RPE grid (2 bits)
  int16_t xmaxc[kSubframes];         // RPE block maximum, coded (6 bits)
  int16_t xmc[kSubframes * kPulses]; // RPE pulses (3 bits each)
};

// frame := the parameters packed MSB first behind the 0xD signature nibble.
void PackFrame(const FrameParams& p, uint8_t* frame);

// Encodes pcm[0..159] into frame[0..32], advancing the state.
void EncodeFrame(EncoderState& s, const int16_t* pcm, uint8_t* frame);
// The same, stopping before the packing.
void AnalyseFrame(EncoderState& s, const int16_t* pcm, FrameParams& p);

}  // namespace cardcore::gsm
