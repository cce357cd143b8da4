// Coefficients and constants of the DTMF detector and the FSK decoder, shared
// by their one-line steps (dtmf.cpp, fsk.cpp) and the lane kernel
// (line_lanes_kernel.h). All Q15 unless said otherwise.
#pragma once

#include <cstdint>

namespace cardcore::taps {

// Goertzel coefficients, 32768 * cos(2π f / 8000) rounded.
alignas(16) inline constexpr int16_t kDtmfCoef[8] = {
    27980,  // 697 Hz  (row 0)
    26956,  // 770 Hz  (row 1)
    25701,  // 852 Hz  (row 2)
    24219,  // 941 Hz  (row 3)
    19073,  // 1209 Hz (column 0)
    16325,  // 1336 Hz (column 1)
    13085,  // 1477 Hz (column 2)
    9315,   // 1633 Hz (column 3)
};
inline constexpr int32_t kDtmfLevelLimit = 96;  // mean |x| over 32 samples held at this level

// Band-pass, 31 taps, newest sample first; about 1000..2400 Hz with unit gain
// from 1200 to 2200 Hz.
inline constexpr int16_t kFskBandPass[31] = {
    139,  516,  -62,   -396,  150,   -574, -1563, 666,  2397, 306,   482,
    1876, -4287, -8446, 2744, 12394, 2744, -8446, -4287, 1876, 482,  306,
    2397, 666,  -1563, -574, 150,   -396, -62,   516,   139};
// All-pass, 90 degrees near 1700 Hz: x[n], x[n-1], x[n-2], y[n-1], y[n-2].
inline constexpr int16_t kFskAllPass[5] = {5240, 18536, 32767, -18536, -5240};
// Low-pass, 15 taps, newest first; removes the double-frequency product
// above about 1000 Hz (gain about 1.77 at 0 Hz).
inline constexpr int16_t kFskLowPass[15] = {
    -1011, -1835, -1948, -201, 3762, 9009, 13544, 15338,
    13544, 9009,  3762,  -201, -1948, -1835, -1011};

// Twice every band-pass and low-pass tap fits 16 bits (the lane kernel's
// one-multiplication products rely on it).
inline constexpr bool FitsTwice(const int16_t* c, int n) {
  for (int i = 0; i < n; ++i)
    if (c[i] > 16383 || c[i] < -16384) return false;
  return true;
}
static_assert(FitsTwice(kFskBandPass, 31) && FitsTwice(kFskLowPass, 15));

inline constexpr int32_t kFskNormalisedLevel = 2048;  // mean |x| the normaliser aims at; louder passes
inline constexpr int32_t kFskCarrierMin = 140;        // carrier energy below this ends a message
inline constexpr int32_t kFskSeizureBits = 150;       // alternations that make a channel seizure
inline constexpr int32_t kFskMarkBits = 50;           // 1 bits that make the mark run
inline constexpr int32_t kFskClockTolerance = 8;      // |20 k - 3 n| <= 8: bit k is due at sample n

}  // namespace cardcore::taps
