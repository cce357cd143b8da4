// The line detectors of one card side by side: voice level, DTMF detector
// and FSK decoder of up to 16 lines, line i in vector lane i, one frame per
// line and call. Every result and every bit of every detector state is what
// the one-line steps give (CalcVoiceLevel, DtmfRun, FskRun on the line's
// working frames): the detectors are exact integer arithmetic, so the lanes
// compute the same numbers, only many at once.
//
// The states stay where they are (one DtmfState and one FskDecoderState per
// line, wherever the caller keeps them): a call takes each line's state into
// lanes (structure of arrays, its rings turned to a common start), runs the
// frame and puts the state back. Lane work is pure integer arithmetic; the
// rare per-line moments (a DTMF block's decision, the end of a caller-ID
// message) are handed to the one-line code for that line alone.
//
// Levels (core/simd): AVX-512 and AVX2 take all 16 lanes in one pass, SSE2 in
// passes of 8, scalar is the one-line steps line after line (the reference).
// A line whose state lies outside what 16-bit lanes hold exactly (counters
// near their 32-bit limits, hand-made inconsistent states) runs through the
// one-line step for that detector, so results stay exact for any state.
//
// Threads: one call works on its lines' states alone; the caller keeps any
// other thread off them for the call. No allocation, no lock.
#pragma once

#include <cstdint>

#include "core/dsp/dtmf.h"
#include "core/dsp/fsk.h"
#include "core/simd/simd_level.h"

namespace cardcore {

inline constexpr uint32_t kLaneLines = 16;     // lines per call
inline constexpr int kLaneFrameMax = 160;      // samples per line and call, at most
inline constexpr int kLaneFskBytesMax = 8;     // bytes one frame can complete (at most 4 in 160 samples)

// One line of a call.
struct LaneLine {
  DtmfState* dtmf = nullptr;        // the line's DTMF detector
  FskDecoderState* fsk = nullptr;   // the line's FSK decoder
  DtmfParams dtmf_params;           // guard must be off (the guard needs the one-line detector)
  const int16_t* input = nullptr;   // the line's n samples as they came
  // Working-frame scalings: sample * 2^shift, a left shift wrapping in 16
  // bits (shift 1..15) or an arithmetic right shift (shift -1..-15).
  int8_t fsk_shift = 0;
  int8_t dtmf_shift = 0;
};

struct LaneResult {
  uint16_t level = 0;                       // CalcVoiceLevel of the input
  uint8_t digit = kDtmfNoDigit;             // DtmfRun on the DTMF working frame
  uint8_t fsk_count = 0;                    // FskRun on the FSK working frame: bytes completed
  uint8_t fsk_bytes[kLaneFskBytesMax] = {};
};

// For every line whose bit is set in `lines_mask`: runs n (1..160) samples
// of lines[i] as described above into results[i]. Other entries are not
// read or written. n outside 1..160 does nothing.
void RunLineLanes(uint32_t lines_mask, const LaneLine* lines, int n, LaneResult* results);
// The same at a given level (which the CPU must support).
void RunLineLanesAt(simd::Level level, uint32_t lines_mask, const LaneLine* lines, int n, LaneResult* results);

// out[i] = in[i] * 2^shift as the lanes scale a working frame (see LaneLine).
void ScaleWorkingFrame(const int16_t* in, int16_t* out, int n, int shift);

}  // namespace cardcore
