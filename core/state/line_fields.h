// Line supervision fields: per channel, per card and driver-wide.
//
// Threads: written by the thread that supervises the card (PCI interrupt
// routine, ADC timer callback, or the USB library's thread); read by the
// pipeline thread and by the application (GetLineStatus) without a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/contended.h"
#include "platform/relaxed.h"

namespace plat { class MessageQueue; }

namespace cardcore {

// DTMF analysis block lengths: the short one from the session start on, the
// long one once a call has stayed off-hook long enough.
inline constexpr uint8_t kDtmfBlockShort = 120;
inline constexpr uint8_t kDtmfBlockLong = 160;

// Per-tick polarity: a reading this far from the 127 rest value marks the
// line as having shown that polarity (single-reading mode).
inline constexpr int16_t kPolarityPositiveAbove = 135;
inline constexpr int16_t kPolarityNegativeBelow = 119;

// Program start leaves every field 0 but the window extremes (127);
// InitChannelTable gives the session start values.
struct LineChannelFields {
  plat::Relaxed<uint32_t> hook_history;        // bit 0 newest; 1 = above off_hook_thr (on-hook)
  plat::Relaxed<uint32_t> open_history;               // bit 0 newest; 0 = line open
  plat::Relaxed<uint32_t> ring_history;               // per-tick ring-by-level bits
  plat::Relaxed<uint16_t> ring_by_level;
  plat::Relaxed<uint16_t> ring_by_swing;
  int16_t adc_max = 127, adc_min = 127;               // per-tick ring-swing window extremes
  plat::Relaxed<uint16_t> offhook_ticks;              // ticks since the last off-hook event, 0 = idle
  plat::Relaxed<uint8_t> dtmf_block_len;              // DTMF analysis block length, 120 or 160
  plat::Contended<uint16_t> rx_blank_countdown;  // set by supervision; stepped by supervision (PCI) or the USB reader
  plat::Relaxed<float> line_voltage;                  // last per-tick volts (single-reading path)
  plat::Relaxed<uint8_t> polarity_positive, polarity_negative;
  plat::Relaxed<uint8_t> channel_type;                // 1 = block-measured line
};

// Per-tick working set (one card's readings of one tick).
struct TickWorkingSet {
  uint16_t raw_a[16] = {}, raw_b[16] = {};    // fourth byte of each ADC word
  int16_t line_a[16] = {}, line_b[16] = {};   // after the line-order table
  float volts_a[16] = {}, volts_b[16] = {};
};

struct LineExtremes {
  float max_abs = 0, min_abs = 0, max_signed = 0, min_signed = 0;
};

// Block working set (one card's measurement of 15 readings per line).
struct BlockWorkingSet {
  uint8_t rows[16][64] = {};          // MeasureRows, line order
  float signed_volts[16][32] = {};
  float abs_volts[16][32] = {};
  LineExtremes extremes[16] = {};
};

// Each card has its own working sets, so cards served on different threads
// at the same time cannot mix their readings.
struct LineCardFields {
  uint8_t swing_ticks = 0;            // ticks in the current ring-swing window, 0..14
  TickWorkingSet tick_ws;
  BlockWorkingSet block_ws;
};

struct LineDriverFields {
  plat::Relaxed<uint32_t> show_line_voltage;
  plat::Relaxed<uint32_t> show_adc;
  plat::Relaxed<uint8_t> trace_adc;
  plat::Relaxed<float> line_voltage_display[16];
  std::atomic<plat::MessageQueue*> hNotifyWnd{nullptr};  // window that receives line events
};

}  // namespace cardcore
