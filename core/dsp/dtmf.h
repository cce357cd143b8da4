// DTMF detector: per-channel Goertzel bank in 16-bit fixed point.
//
// Per sample: a level limiter (mean absolute value of the last 32 samples held
// at 96 by a Q15 gain), then eight Goertzel filters at the row and column
// frequencies. After dtmf_block_len filtered samples the next sample
// evaluates the block (energies, group peaks, energy gate, twist, purity,
// lookup) and a digit is reported when two evaluated blocks agree; a report
// disarms the channel until a quiet block.
//
// The detector itself is DtmfRun: a pure step over one DtmfState, its
// parameters and the samples, reading nothing else. DtmfDetect and DtmfStep
// are the channel-numbered entries: they read the channel's parameters from
// the driver state (DtmfParamsOf) and run DtmfRun on its state.
//
// Threads: DtmfDetect and DtmfStep run on the pipeline thread of the
// channel's card; a channel's DtmfState is touched by that thread only.
// DtmfInit runs at session start before the card threads. Each call reads
// the channel's dtmf_block_len and hook_history once (written by line
// supervision, possibly on another thread, as relaxed atomics),
// config.cid_rcv_mode (set before the card threads start) and the guard
// switch.
//
// Layout: the state holds only integers and fixed arrays (no pointers), so
// the states of one card's lines can later be processed side by side in
// vector lanes; the filter states are kept as two rows of eight lanes.
#pragma once

#include <cstdint>

#include "core/state/dtmf_state.h"

namespace cardcore {

// What the detector reads besides its state and the samples.
struct DtmfParams {
  uint8_t block_len = 120;     // samples to filter in each block begun within the call
  uint32_t hook_history = 0;   // non-zero: the line was on-hook lately
  uint8_t cid_rcv_mode = 0;    // non-zero with hook_history: shape checks skipped
  bool guard = false;          // the talk-off guard (DtmfGuardOn)
};

// Runs n samples through one detector state; the code of the last digit
// reported within them, or kDtmfNoDigit (also for n < 1 or null samples).
// Reads and writes only `state`; no allocation, no lock.
uint8_t DtmfRun(DtmfState& state, const DtmfParams& params, const int16_t* samples, int n);
// The evaluating sample of a block whose filter states are in state.s2 and
// state.s1 (the step DtmfRun takes after block_len filtered samples):
// energies, decision, confirmation; clears the filters and sets remain to
// params.block_len. The reported code or kDtmfNoDigit. For the lane kernel
// (line_lanes.h), which filters the lines side by side and decides each
// line's blocks with this.
uint8_t DtmfEvaluate(DtmfState& state, const DtmfParams& params);
// The parameters of a channel (0..255) as they stand in the driver state now.
DtmfParams DtmfParamsOf(uint32_t channel);


// The code of the last digit reported within the samples, or 0xFF.
// Refuses (message, 0xFF, no state change) sChannelNo >= 256, sLength > 160
// and a null pointer, in that order; sLength < 1 gives 0xFF silently.
uint8_t DtmfDetect(int16_t sChannelNo, const int16_t* samples, int16_t sLength);
// One sample; 1 when a digit is reported (written to *digit). 0 and no state
// change for a channel above 255 or a null digit pointer.
int DtmfStep(uint32_t channel, int16_t sample, uint8_t* digit);
// Start values: remain 120, no candidate, armed, history and filters cleared.
void DtmfInit(DtmfState* state);

// Talk-off guard, off by default: when on, a block counts towards a digit
// (as the candidate or as its confirmation) only if, besides the usual tests,
// its two tones carry most of the block's input energy, the column tone has
// no strong second harmonic, and the twist and purity tests hold (also where
// caller-ID reception skips them). Off, every result is exactly as without it.
// On when SetDtmfGuardRequested(true) was called (any thread) or the settings
// key dtmf_guard is not 0.
void SetDtmfGuardRequested(bool on);
bool DtmfGuardOn();

}  // namespace cardcore
