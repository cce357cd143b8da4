// Call tracking: ring bursts, caller-ID messages (FSK and DTMF), the digits of
// an answered call and the summary of the last finished call, with the call
// events of SetCallEvents.
//
// Threads: the Call* steps run inside line supervision, on the thread that
// supervises the channel's card (they are that thread's per-step work: no
// allocation, no lock). WatchFskFrame runs in the pipeline, on the card's
// transport thread. CallsBeginSession runs on the application thread in
// BeginCard before any card runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/dsp/fsk.h"

namespace cardcore {

struct ChannelState;

extern std::atomic<uint32_t> g_call_events_on;

// Session time and fresh tracking state for every channel.
void CallsBeginSession();
// Milliseconds since BeginCard (at least 1).
uint32_t SessionMs();

// One supervision step of a line: dt_ms of card time has passed (20 per tick,
// the measurement period on block cards); ring = a ring detection in it.
void CallStep(uint32_t ch, ChannelState& c, uint32_t dt_ms, bool ring, uint32_t now_ms);
// Around the off-hook event: before = what arrived on-hook is taken first;
// after = the call is answered from here on (digits from now on are its own).
void CallBeforeOffHook(uint32_t ch, ChannelState& c, uint32_t now_ms);
void CallAfterOffHook(uint32_t ch, ChannelState& c, uint32_t now_ms);
// Before the on-hook event is posted: the call's summary goes in place.
void CallOnHook(uint32_t ch, ChannelState& c, uint32_t now_ms);

// Pipeline: what the FSK decoder did with this frame (its state before the
// frame and now, the frame it was given).
void WatchFskFrame(uint32_t ch, ChannelState& c, uint8_t phase_before, const FskDecoderState& after,
                   const int16_t* frame, uint32_t n);
// Decoder phase: 0 seizure, 1 mark run, 2 characters.
inline uint8_t FskPhase(const FskDecoderState& s) {
  return s.seizure_seen == 0 ? 0 : (s.mark_seen == 0 ? 1 : 2);
}

}  // namespace cardcore
