// Call tracking inside line supervision.
//
// A call begins at its first ring burst, at a caller-ID that arrives while
// the line rests on-hook (it belongs to the call that follows), or at an
// off-hook without either; it ends at on-hook, or, when it was never
// answered, once the line has had no ring for kUnansweredEndMs.
//
// Ring bursts: a burst begins at the first ring detection after at least
// kBurstGapMs without one, and ends once no ring has been detected for
// kBurstGapMs. The gap is counted in card time (20 ms per tick, the
// measurement period on block cards), so it does not depend on when the
// thread gets to run.
//
// Caller-ID: the supervision step looks at the channel's collected FSK bytes
// and digit codes (published by the pipeline with release, read here with
// acquire). A message is reported once, when all its bytes are there,
// whatever its checksum. The bytes the decoder produces after a message (line
// noise while the carrier lasts) are skipped: the next message is looked for
// from where the decoder's next transmission begins (WatchFskFrame).
#include "core/cid/calls.h"

#include <cstring>

#include "cardcore/cardcore.h"
#include "core/cid/caller_id.h"
#include "core/line/events.h"
#include "core/state/driver_state.h"
#include "platform/clock.h"

namespace cardcore {

std::atomic<uint32_t> g_call_events_on{0};

namespace {

plat::Relaxed<int64_t> g_session_start_ns;

constexpr uint32_t kBurstGapMs = 500;
constexpr uint32_t kUnansweredEndMs = 5000;
// Zero crossings in a 160-sample frame of the mark tone: 1200 Hz (Bell 202)
// gives about 48, 1300 Hz (V.23) about 52.
constexpr uint32_t kMarkCrossingsSplit = 50;
constexpr uint8_t kStandardUnknown = 0, kStandardBell202 = 1, kStandardV23 = 2;

void Post(uint32_t message, uint32_t ch, uint32_t lparam) {
  if (g_call_events_on.load(std::memory_order_relaxed) != 0) PostLineEvent(message, ch, lparam);
}

void PublishCurrent(ChannelState& c, const CallerId* cid) {
  CurrentCallerId v{};
  if (cid != nullptr) {
    v.present = 1;
    v.cid = *cid;
  }
  c.current.Store(v);
}

void BeginCall(ChannelState& c, uint32_t now) {
  c.phase = CallPhase::kOffered;
  c.building = CallSummary{};
  c.cid_taken = false;
  c.quiet_ms = 0;
  c.last_activity_ms = now;
  c.last.Store(LastCall{});  // the previous call is kept until this one begins
}

// The call is over: its summary goes in place, the line has no current
// caller-ID, and what was collected so far belongs to the finished call.
void Finish(ChannelState& c, uint32_t on_hook_ms) {
  c.building.on_hook_ms = on_hook_ms;
  LastCall done{};
  done.present = 1;
  done.call = c.building;
  c.last.Store(done);
  PublishCurrent(c, nullptr);
  c.phase = CallPhase::kIdle;
  c.building = CallSummary{};
  c.cid_taken = false;
  c.in_burst = false;
  c.quiet_ms = 0;
  c.fsk_scan = c.fsk_seen;
  c.dtmf_cid_from = c.digits_seen;
  c.dtmf_cid_done = false;
}

uint32_t VariantBit(const CallerId& cid, uint8_t standard, bool before_ring) {
  uint32_t before = CARDCORE_CIDV_FSK_OTHER_BEFORE_RING;
  if (cid.format == CARDCORE_CID_DTMF) {
    before = CARDCORE_CIDV_DTMF_BEFORE_RING;
  } else if (standard == kStandardBell202) {
    before = CARDCORE_CIDV_BELL202_BEFORE_RING;
  } else if (standard == kStandardV23) {
    before = CARDCORE_CIDV_V23_BEFORE_RING;
  }
  return before_ring ? before : before << 1;  // each AFTER bit follows its BEFORE bit
}

// A complete caller-ID message (or DTMF caller-ID) has arrived.
void TakeCallerId(uint32_t ch, ChannelState& c, const CallerId& cid, uint8_t standard, uint32_t now) {
  const bool before_ring = c.phase == CallPhase::kIdle ||
                           (c.phase == CallPhase::kOffered && c.building.ring_count == 0);
  c.cid_variants.store(c.cid_variants.load() | VariantBit(cid, standard, before_ring));
  if (c.phase == CallPhase::kIdle) BeginCall(c, now);
  // The call's caller-ID is its latest complete message, so that an
  // application reading it at each caller-ID event reads that message.
  c.building.caller_id = cid;
  c.cid_taken = true;
  PublishCurrent(c, &cid);
  c.last_activity_ms = now;
  c.quiet_ms = 0;
  Post(CARDCORE_EVT_CALLER_ID, ch, cid.format);
}

void ScanFsk(uint32_t ch, ChannelState& c, uint32_t now) {
  const uint32_t gen = c.cid_reset_gen.load(std::memory_order_acquire);
  const uint16_t count = c.fsk_count.load(std::memory_order_acquire);
  if (gen != c.cid_gen_seen || count < c.fsk_seen) {  // the bytes were cleared
    c.cid_gen_seen = gen;
    c.fsk_seen = 0;
    c.fsk_scan = 0;
  }
  const uint32_t transmissions = c.fsk_transmissions.load(std::memory_order_acquire);
  if (transmissions != c.fsk_transmissions_seen) {
    c.fsk_transmissions_seen = transmissions;
    const uint16_t at = c.fsk_transmission_at.load();
    if (at > c.fsk_scan && at <= count) c.fsk_scan = at;  // what lies before is the tail of an earlier one
  }
  if (count == c.fsk_seen) return;
  c.fsk_seen = count;

  uint8_t bytes[kCallerIdCapacity];
  while (c.fsk_scan < count) {
    const uint32_t n = count - c.fsk_scan;
    for (uint32_t i = 0; i < n; ++i) bytes[i] = c.fsk_bytes[c.fsk_scan + i].load();
    uint32_t start = 0;
    while (start < n && !IsCallerIdType(bytes[start])) ++start;
    c.fsk_scan = static_cast<uint16_t>(c.fsk_scan + start);
    if (start == n) return;
    CallerId cid;
    ParseCallerId(bytes + start, n - start, &cid);
    const uint32_t size = n - start >= 2 ? CidMessageSize(bytes[start + 1]) : UINT32_MAX;
    if (n - start < size) {  // still arriving
      if (!c.cid_taken) PublishCurrent(c, &cid);
      return;
    }
    c.fsk_scan = static_cast<uint16_t>(c.fsk_scan + size);
    TakeCallerId(ch, c, cid, c.fsk_standard.load(), now);
  }
}

void TryDtmfCallerId(uint32_t ch, ChannelState& c, bool ended_by_ring, uint32_t now) {
  if (c.dtmf_cid_done || c.digits_seen <= c.dtmf_cid_from) return;
  uint8_t codes[kDigitCapacity];
  const uint32_t n = c.digits_seen - c.dtmf_cid_from;
  for (uint32_t i = 0; i < n; ++i) codes[i] = c.dtmf_digits[c.dtmf_cid_from + i].load();
  CallerId cid;
  if (ParseDtmfCallerId(codes, n, ended_by_ring, &cid) == 0) return;
  c.dtmf_cid_done = true;
  TakeCallerId(ch, c, cid, kStandardUnknown, now);
}

void ScanDigits(uint32_t ch, ChannelState& c, uint32_t now) {
  const uint32_t gen = c.dtmf_reset_gen.load(std::memory_order_acquire);
  const uint16_t count = c.dtmf_count.load(std::memory_order_acquire);
  if (gen != c.dtmf_gen_seen || count < c.digits_seen) {  // the digits were cleared
    c.dtmf_gen_seen = gen;
    c.digits_seen = 0;
    c.digit_base = 0;
    c.dtmf_cid_from = 0;
    c.dtmf_cid_done = c.phase != CallPhase::kIdle && c.cid_taken;
  }
  if (count == c.digits_seen) return;
  if (c.phase == CallPhase::kAnswered) {
    CallSummary& call = c.building;
    for (uint32_t i = c.digits_seen; i < count; ++i) {
      if (i < c.digit_base) continue;
      const uint8_t code = c.dtmf_digits[i].load();
      if (call.digit_count < sizeof(call.digits)) call.digits[call.digit_count++] = code;
      Post(CARDCORE_EVT_DTMF_DIGIT, ch, code);
    }
    c.digits_seen = count;
    return;
  }
  c.digits_seen = count;
  TryDtmfCallerId(ch, c, false, now);
}

}  // namespace

uint32_t SessionMs() {
  const int64_t ms = (plat::QueryPerformanceCounter() - g_session_start_ns.load()) / 1000000;
  return ms < 1 ? 1u : static_cast<uint32_t>(ms);
}

void CallsBeginSession() {
  g_session_start_ns.store(plat::QueryPerformanceCounter());
  for (ChannelState& c : g_driver.channel_table) {
    c.phase = CallPhase::kIdle;
    c.ring_this_step = c.in_burst = c.cid_taken = c.dtmf_cid_done = false;
    c.since_ring_ms = c.quiet_ms = c.last_activity_ms = 0;
    c.cid_gen_seen = c.cid_reset_gen.load();
    c.dtmf_gen_seen = c.dtmf_reset_gen.load();
    c.fsk_transmissions_seen = c.fsk_transmissions.load();
    c.fsk_seen = c.fsk_scan = c.digits_seen = c.digit_base = c.dtmf_cid_from = 0;
    c.building = CallSummary{};
    c.mark_crossings = c.mark_frames = 0;
    c.fsk_standard.store(kStandardUnknown);
    c.cid_variants.store(0);
    c.current.Store(CurrentCallerId{});
    c.last.Store(LastCall{});
  }
}

void CallStep(uint32_t ch, ChannelState& c, uint32_t dt_ms, bool ring, uint32_t now) {
  ScanFsk(ch, c, now);
  ScanDigits(ch, c, now);
  if (ring) {
    if (!c.in_burst) {
      c.in_burst = true;
      if (c.phase != CallPhase::kAnswered) {
        if (c.phase == CallPhase::kIdle) BeginCall(c, now);
        if (c.building.first_ring_ms == 0) c.building.first_ring_ms = now;
        TryDtmfCallerId(ch, c, true, now);  // plain digits end at the ring
        ++c.building.ring_count;
      }
      Post(CARDCORE_EVT_RING_START, ch, 0);
    }
    c.since_ring_ms = 0;
    c.quiet_ms = 0;
    if (c.phase == CallPhase::kOffered) c.last_activity_ms = now;
  } else if (c.in_burst) {
    c.since_ring_ms += dt_ms;
    if (c.since_ring_ms >= kBurstGapMs) {
      c.in_burst = false;
      Post(CARDCORE_EVT_RING_END, ch, c.building.ring_count);
    }
  }
  if (c.phase == CallPhase::kOffered && !c.in_burst) {
    c.quiet_ms += dt_ms;
    if (c.quiet_ms >= kUnansweredEndMs) Finish(c, c.last_activity_ms);
  }
}

void CallBeforeOffHook(uint32_t ch, ChannelState& c, uint32_t now) {
  ScanFsk(ch, c, now);
  ScanDigits(ch, c, now);
}

void CallAfterOffHook(uint32_t ch, ChannelState& c, uint32_t now) {
  if (c.phase == CallPhase::kIdle) BeginCall(c, now);
  c.phase = CallPhase::kAnswered;
  c.building.off_hook_ms = now;
  // Digits still held from before the answer (caller-ID) are not the call's.
  c.dtmf_gen_seen = c.dtmf_reset_gen.load(std::memory_order_acquire);
  c.digits_seen = c.dtmf_count.load(std::memory_order_acquire);
  c.digit_base = c.digits_seen;
}

void CallOnHook(uint32_t ch, ChannelState& c, uint32_t now) {
  ScanFsk(ch, c, now);
  ScanDigits(ch, c, now);
  if (c.phase == CallPhase::kIdle) BeginCall(c, now);
  Finish(c, now);
}

void WatchFskFrame(uint32_t ch, ChannelState& c, uint8_t before, const FskDecoderState& state, const int16_t* frame,
                   uint32_t n) {
  const uint8_t after = FskPhase(state);
  if (before == 1 && after == 1) {
    uint32_t crossings = 0;
    for (uint32_t i = 1; i < n; ++i) crossings += (frame[i - 1] < 0) != (frame[i] < 0) ? 1u : 0u;
    c.mark_crossings += crossings;
    ++c.mark_frames;
  } else if (after == 1) {
    c.mark_crossings = 0;
    c.mark_frames = 0;
  }
  if (after == 2 && before != 2) {
    uint8_t standard = kStandardUnknown;
    if (c.mark_frames > 0) {
      standard = c.mark_crossings > kMarkCrossingsSplit * c.mark_frames ? kStandardV23 : kStandardBell202;
    }
    c.fsk_standard.store(standard);
    c.fsk_transmission_at.store(c.fsk_count.load());
    c.fsk_transmissions.fetch_add(1, std::memory_order_release);
  }
}

}  // namespace cardcore
