// Constant tables of the GSM 06.10 full-rate encoder, shared by the scalar
// and the lane forms.
#pragma once

#include <cstdint>

namespace cardcore::gsm {

// LAR quantisation: LARc = (A * LAR >> 15 + B + 256) >> 9, limited to
// [MIC, MAC] and stored as LARc - MIC. A is the scale of each ratio in Q15,
// B its offset; INVA = 32768 * 8 / A, used to decode the ratio again.
inline constexpr int16_t kLarA[8] = {20480, 20480, 20480, 20480, 13964, 15360, 8534, 9036};
inline constexpr int16_t kLarB[8] = {0, 0, 2048, -2560, 94, -1792, -341, -1144};
inline constexpr int16_t kLarMic[8] = {-32, -32, -16, -16, -8, -8, -4, -4};
inline constexpr int16_t kLarMac[8] = {31, 31, 15, 15, 7, 7, 3, 3};
inline constexpr int16_t kLarInvA[8] = {13107, 13107, 13107, 13107, 19223, 17476, 31454, 29708};
// Bits of each coded ratio in the packed frame: log2(MAC - MIC + 1).
inline constexpr int kLarBits[8] = {6, 6, 5, 5, 4, 4, 3, 3};

// LTP gain: decision levels (Q15) between the four coded gains, and the
// gains themselves (0.1, 0.35, 0.65, 1.0 in Q15).
inline constexpr int16_t kDlb[4] = {6554, 16384, 26214, 32767};
inline constexpr int16_t kQlb[4] = {3277, 11469, 21299, 32767};

// RPE weighting filter impulse response (Q13), 11 taps, symmetric.
inline constexpr int16_t kH[11] = {-134, -374, 0, 2054, 5741, 8192, 5741, 2054, 0, -374, -134};

// APCM mantissas m = 0..7: kFac[m] = 32768 * (9 + m) / 16 - 1, the decoded
// mantissa, and kNrFac[m] = 32768 * 8 / (9 + m) rounded, its inverse used
// when quantising.
inline constexpr int16_t kNrFac[8] = {29128, 26215, 23832, 21846, 20165, 18725, 17476, 16384};
inline constexpr int16_t kFac[8] = {18431, 20479, 22527, 24575, 26623, 28671, 30719, 32767};

// Pre-emphasis and offset compensation coefficients (Q15): 0.86 and 0.999.
inline constexpr int16_t kPreemphasis = -28180;
inline constexpr int16_t kOffsetPole = 32735;

// Short-term analysis interpolation: the frame's samples in four runs, each
// run with its own mix of the previous and the current frame's ratios.
inline constexpr int kRunStart[5] = {0, 13, 27, 40, 160};

}  // namespace cardcore::gsm
