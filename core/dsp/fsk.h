// FSK caller-ID decoder (Bell 202 and V.23), per channel, 16-bit fixed point.
//
// Per sample: amplitude normaliser (mean |x| of the last 32 raw samples
// brought to about 2048), 31-tap band-pass, 90-degree all-pass discriminator,
// 15-tap low-pass; the sign of the result is the bit. A bit clock locked to
// the sign changes takes bits at 1200 baud, and a three-phase receiver looks
// for the channel seizure (150 alternations), the mark run (50 ones), then
// frames 10-bit characters until the carrier is lost.
//
// The decoder itself is FskRun, a pure step over one FskDecoderState and the
// samples that reads nothing else; FskDecode is the channel-numbered entry
// (argument checks, pending reset request, then FskRun on the channel's
// state).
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

#include "core/state/fsk_state.h"

namespace cardcore {

// Decodes n samples with one decoder state; the bytes written to out (one
// per completed character; a 160-sample frame completes at most four). 0 for
// n < 1 or null pointers. Reads and writes only `state` and out; no allocation, no lock.
uint8_t FskRun(FskDecoderState& state, const int16_t* samples, int n, uint8_t* out);
// Seizure phase with cleared filters; the positions stay where they are.
void FskResetState(FskDecoderState& state);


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
// Applies a pending reset request of the channel, if there is one (pipeline
// thread: FskDecode does it before its first sample, the lane pipeline before
// it runs the card's lines).
void FskTakeResetRequest(uint32_t channel);

}  // namespace cardcore
