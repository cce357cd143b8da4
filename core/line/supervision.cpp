// Hook, ring and line-open supervision of every line, per tick (older PCI
// family) and per block measurement (newer PCI family and USB cards).
//
// Threads: each card is supervised on the thread that delivers its readings,
// one card at a time per thread; a channel's fields are written only while its
// own card is supervised. dtmf_count and dtmf_timer are shared with the
// pipeline, which in the dual-reading mode runs on another thread.
#include <algorithm>

#include "cardcore/cardcore.h"
#include "core/cid/calls.h"
#include "core/line/display.h"
#include "core/line/events.h"
#include "core/line/line.h"
#include "core/line/voltage.h"
#include "core/state/driver_state.h"

namespace cardcore {

namespace {

// Bit histories hold one bit per tick or measurement, newest in bit 0.
// hook_history: 1 = above off_hook_thr (on-hook), 0 = below (off-hook).

// Per tick, 16 bits: 8 ticks above, then 8 below (read oldest -> newest).
//   1111 1111 0000 0000
constexpr uint32_t kTickOffHookPattern = 0xFF00;
//   0000 0000 1111 1111
constexpr uint32_t kTickOnHookPattern = 0x00FF;
constexpr uint32_t kTickPatternMask = 0xFFFF;

// Per block, off-hook over 16 bits: 12 measurements above, then 4 below.
//   1111 1111 1111 0000
constexpr uint32_t kBlockOffHookPattern = 0xFFF0;
constexpr uint32_t kBlockOffHookMask = 0xFFFF;
// Per block, on-hook over 8 bits: 4 below, then 4 above.
//   0000 1111
constexpr uint32_t kBlockOnHookPattern = 0x0F;
constexpr uint32_t kBlockOnHookMask = 0xFF;

// A lone digit heard while the line rests on-hook is noise: after this much
// on-hook history (all 32 ticks, or the last 8 measurements) and more than
// kStrayDigitTicks since the digit, fewer than kStrayDigitCount digits are dropped.
constexpr uint32_t kTickOnHookSteady = 0xFFFFFFFF;
constexpr uint32_t kBlockOnHookSteady = 0xFF;
constexpr uint32_t kStrayDigitTicks = 20;
constexpr uint16_t kStrayDigitCount = 2;

// Digits already received when the line goes off-hook are kept from this many on.
constexpr uint16_t kTickDigitsKept = 2;
constexpr uint16_t kBlockDigitsKept = 3;

constexpr uint32_t kDtmfTimerLimit = 3000;
constexpr uint16_t kOffhookTicksLimit = 5000;
// A call that stays off-hook this long uses the longer DTMF analysis block.
constexpr uint16_t kLongOffhookTicks = 500;

// Ring by level: audio above this level on a line resting on-hook, for the
// last 8 ticks.
constexpr uint16_t kRingVoiceLevel = 600;
constexpr uint32_t kRingLevelRun = 0xFF;

// Ring by swing: a window of 15 ticks whose readings span more than 55 V.
constexpr uint8_t kSwingWindowTicks = 15;
constexpr double kTickSwingVolts = 55.0;
constexpr int16_t kSwingRestReading = 127;
// Block cards: the signed voltage of one measurement spans more than 60 V.
constexpr double kBlockSwingVolts = 60.0;
// For the call tracking a block card rings when its two newest measurements
// both swung, so that a single step of the line voltage (a polarity reversal,
// -48 V to +48 V) is not taken for a ring.
constexpr uint16_t kBlockRingRun = 0x3;


// Steps shared by both supervision variants once the line's hook bit is in.
// A restart by the pipeline meanwhile wins over this tick's step.
void AdvanceTimers(ChannelState& c) {
  uint32_t timer = c.dtmf_timer.load();
  if (timer > 0 && timer < kDtmfTimerLimit) c.dtmf_timer.compare_exchange(timer, timer + 1);
}

void AdvanceOffhookTicks(ChannelState& c) {
  const uint16_t ticks = c.offhook_ticks.load();
  if (ticks > 0 && ticks < kOffhookTicksLimit) c.offhook_ticks.store(static_cast<uint16_t>(ticks + 1));
  if (c.offhook_ticks.load() >= kLongOffhookTicks) c.dtmf_block_len.store(kDtmfBlockLong);
}

void DropStrayDigit(ChannelState& c) {
  if (c.dtmf_timer.load() > kStrayDigitTicks && c.dtmf_count.load() < kStrayDigitCount) {
    c.dtmf_count.reset(0);
    c.dtmf_reset_gen.fetch_add(1, std::memory_order_release);
  }
}

// The call tracking sees the hook changes around the events: what arrived
// on-hook is taken before the off-hook event, and the finished call's
// summary is in place before the on-hook event is posted.
void OnOffHook(ChannelState& c, uint32_t ch, uint16_t digits_kept, uint32_t now) {
  CallBeforeOffHook(ch, c, now);
  PostLineEvent(EVT_OFF_HOOK, ch);
  c.ring_by_swing.store(0);
  c.offhook_ticks.store(1);
  if (c.dtmf_count.load() < digits_kept) ResetDtmfReceive(ch);
  CallAfterOffHook(ch, c, now);
}

void OnOnHook(ChannelState& c, uint32_t ch, uint32_t now) {
  c.ring_by_swing.store(0);
  CallOnHook(ch, c, now);
  PostLineEvent(EVT_ON_HOOK, ch);
  ResetDtmfReceive(ch);
  ResetCidReceive(ch);
  c.offhook_ticks.store(0);
  c.dtmf_block_len.store(kDtmfBlockShort);
}

// A ring while the receive blanking runs starts it again; it never starts it
// from 0.
void ReloadBlankCountdown(ChannelState& c) {
  const uint16_t interval = g_driver.config.cid_rcv_time_interval;
  c.rx_blank_countdown.update([interval](uint16_t v) { return v != 0 ? interval : v; });
}

// Calls step(i, ch, c) for each supervised line i of the card, with its
// channel number and state. Lines whose channel lies beyond the table are
// skipped (the sum is computed without wrapping, so a bad start_ch never
// lands on low channels).
template <class Step>
void ForEachLine(const CardRecord& rec, Step&& step) {
  const uint32_t n = SupervisedLines(rec);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t ch = uint32_t{rec.start_ch.load()} + i;
    if (ch < kMaxChannels) step(i, ch, g_driver.channel_table[ch]);
  }
}

// A ring seen by one of the two detectors: its flag, the event and the
// blanking reload.
void OnRing(plat::Relaxed<uint16_t>& flag, ChannelState& c, uint32_t ch) {
  flag.store(1);
  PostLineEvent(EVT_RING, ch);
  ReloadBlankCountdown(c);
}

void SuperviseTick(CardRecord& rec, bool dual, bool display_card) {
  ConvertTickReadings(rec, dual, display_card);

  const TickWorkingSet& ws = rec.tick_ws;
  const double off_thr = g_driver.config.off_hook_thr;
  const double open_thr = g_driver.config.line_open_thr;
  const uint32_t now = SessionMs();
  const uint32_t step_ms = TraitsOf(CardFamily::kOlderPci).supervision_ms;

  ForEachLine(rec, [&](uint32_t i, uint32_t ch, ChannelState& c) {
    const int16_t ra = ws.line_a[i];
    const int16_t rb = dual ? ws.line_b[i] : ra;
    const float va = ws.volts_a[i];
    const float vb = dual ? ws.volts_b[i] : va;

    if (!dual) c.line_voltage.store(va);
    c.open_history.store((c.open_history.load() << 1) | ((va > open_thr || vb > open_thr) ? 1u : 0u));
    c.adc_max = std::max({c.adc_max, ra, rb});
    c.adc_min = std::min({c.adc_min, ra, rb});
    if (i == 0 && g_driver.trace_adc.load() != 0) PrintTickTrace(ra);
    if (!dual) {
      if (ra > kPolarityPositiveAbove) c.polarity_positive.store(1);
      if (ra < kPolarityNegativeBelow) c.polarity_negative.store(1);
    }
    c.hook_history.store((c.hook_history.load() << 1) | ((va > off_thr || vb > off_thr) ? 1u : 0u));
    AdvanceTimers(c);
    AdvanceOffhookTicks(c);
    const uint32_t hook = c.hook_history.load();
    if (hook == kTickOnHookSteady) DropStrayDigit(c);
    if ((hook & kTickPatternMask) == kTickOffHookPattern) OnOffHook(c, ch, kTickDigitsKept, now);
    if ((hook & kTickPatternMask) == kTickOnHookPattern) OnOnHook(c, ch, now);
    uint16_t countdown = c.rx_blank_countdown.load();
    if (countdown != 0) {
      c.rx_blank_countdown.compare_exchange(countdown, static_cast<uint16_t>(countdown - 1));
      ResetDtmfReceive(ch);
      ResetCidReceive(ch);
    }
  });

  // Ring by level.
  ForEachLine(rec, [](uint32_t, uint32_t ch, ChannelState& c) {
    uint32_t ring = c.ring_history.load() << 1;
    if (c.hook_history.load() == kTickOnHookSteady && c.VoiceActiveValue.load() > kRingVoiceLevel) ring |= 1;
    c.ring_history.store(ring);
    if ((ring & kRingLevelRun) == kRingLevelRun) {
      OnRing(c.ring_by_level, c, ch);
    } else {
      c.ring_by_level.store(0);
    }
  });

  // Ring by swing, once per window of the card.
  if (++rec.swing_ticks >= kSwingWindowTicks) {
    ForEachLine(rec, [](uint32_t, uint32_t ch, ChannelState& c) {
      if ((c.adc_max - c.adc_min) / kTickCountsPerVolt > kTickSwingVolts) {
        OnRing(c.ring_by_swing, c, ch);
        c.ring_this_step = true;
      } else {
        c.ring_by_swing.store(0);
      }
      c.adc_max = kSwingRestReading;
      c.adc_min = kSwingRestReading;
    });
    rec.swing_ticks = 0;
  }

  // Calls: a tick is 20 ms of card time. Ring bursts follow the swing test:
  // the level test also fires on any loud audio of a line resting on-hook
  // (caller-ID FSK and DTMF among it), so it cannot tell a ring.
  ForEachLine(rec, [now, step_ms](uint32_t, uint32_t ch, ChannelState& c) {
    CallStep(ch, c, step_ms, c.ring_this_step, now);
    c.ring_this_step = false;
  });
}

}  // namespace

void SuperviseTickSingle(uint32_t card) {
  if (card < kMaxCards) SuperviseTick(g_driver.card_table[card], false, card == 0);
}

void SuperviseTickDual(uint32_t card) {
  if (card < kMaxCards) SuperviseTick(g_driver.card_table[card], true, card == 0);
}

void UpdateRingSwing(uint32_t card) {
  if (card < kMaxCards) UpdateRingSwing(g_driver.card_table[card]);
}

void SuperviseBlock(uint32_t card) {
  if (card < kMaxCards) SuperviseBlock(g_driver.card_table[card]);
}

void UpdateRingSwing(const CardRecord& rec) {
  ForEachLine(rec, [&rec](uint32_t i, uint32_t, ChannelState& c) {
    const LineExtremes& ex = rec.block_ws.extremes[i];
    const bool swing = ex.max_signed - ex.min_signed > kBlockSwingVolts;
    c.ring_by_swing.store(static_cast<uint16_t>((c.ring_by_swing.load() << 1) | (swing ? 1u : 0u)));
  });
}

void SuperviseBlock(const CardRecord& rec) {
  const double off_thr = g_driver.config.off_hook_thr;
  const double open_thr = g_driver.config.line_open_thr;
  const uint32_t now = SessionMs();
  const uint32_t period_ms = TraitsOfType(rec.type_code.load()).supervision_ms;
  ForEachLine(rec, [&](uint32_t i, uint32_t ch, ChannelState& c) {
    const float max_abs = rec.block_ws.extremes[i].max_abs;

    c.hook_history.store((c.hook_history.load() << 1) | (max_abs > off_thr ? 1u : 0u));
    AdvanceTimers(c);
    const uint32_t hook = c.hook_history.load();
    if ((hook & kBlockOnHookSteady) == kBlockOnHookSteady) DropStrayDigit(c);
    AdvanceOffhookTicks(c);
    if ((hook & kBlockOffHookMask) == kBlockOffHookPattern) OnOffHook(c, ch, kBlockDigitsKept, now);
    if ((hook & kBlockOnHookMask) == kBlockOnHookPattern) OnOnHook(c, ch, now);
    c.open_history.store((c.open_history.load() << 1) | (max_abs > open_thr ? 1u : 0u));
    CallStep(ch, c, period_ms, (c.ring_by_swing.load() & kBlockRingRun) == kBlockRingRun, now);
  });
}

}  // namespace cardcore
