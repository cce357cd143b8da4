// Helpers of the line supervision tests: card set-up, readings, a reset of
// the supervised channel fields to their session start values, a notify
// window that collects line events, and a console capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cardcore/cardcore.h"
#include "core/line/line.h"
#include "core/session/session.h"
#include "core/state/driver_state.h"
#include "platform/console.h"
#include "support/console_capture.h"

namespace linetest {

using cardcore::g_driver;

inline constexpr uint8_t kTypeOlder4 = 0x25;   // '%': 4 lines, per tick
inline constexpr uint8_t kTypeOlder8 = 0x23;   // '#': 8 lines, per tick
inline constexpr uint8_t kTypeNewerA = 0x61;   // 'a': 4 lines, block
inline constexpr uint8_t kTypeNewerB = 0x62;   // 'b': 8 lines, block
inline constexpr uint8_t kTypeNewerC = 0x63;   // 'c': 16 lines, block
inline constexpr uint8_t kTypeUsb = 0x91;

// Session start values, and the program-start values of the fields that
// supervision writes and a session start leaves alone.
inline void ResetChannel(uint32_t ch) {
  cardcore::ResetChannel(ch);
  cardcore::ChannelState& c = g_driver.channel_table[ch];
  c.adc_max = 127;
  c.adc_min = 127;
  c.line_voltage.store(0);
  c.polarity_positive.store(0);
  c.polarity_negative.store(0);
  c.channel_type.store(0);
  c.VoiceActiveValue.store(0);
}

inline void ResetAll() {
  for (uint32_t ch = 0; ch < cardcore::kMaxChannels; ++ch) ResetChannel(ch);
  for (cardcore::CardRecord& rec : g_driver.card_table) {
    rec.swing_ticks = 0;
    rec.tick_ws = cardcore::TickWorkingSet();
    rec.block_ws = cardcore::BlockWorkingSet();
    rec.block_count.store(0);
    rec.type_code.store(cardcore::kTypeUnknown);
    rec.channel_count.store(0);
    rec.start_ch.store(0);
  }
  g_driver.config = cardcore::CardConfig{};
  g_driver.show_line_voltage.store(0);
  g_driver.show_adc.store(0);
  g_driver.trace_adc.store(0);
  g_driver.USED_card = 0;
}

inline void SetCard(uint32_t card, uint8_t type, uint8_t lines, uint16_t start_ch) {
  cardcore::CardRecord& rec = g_driver.card_table[card];
  rec.type_code.store(type);
  rec.channel_count.store(lines);
  rec.start_ch.store(start_ch);
}

// Per-tick reading of converter position p (fourth byte of ADC word p).
inline void SetPosition(uint32_t card, uint32_t p, uint8_t reading, bool late = false) {
  uint8_t* words = late ? g_driver.card_table[card].adc_words_late : g_driver.card_table[card].adc_words;
  words[4 * p + 3] = reading;
}

inline void SetAllPositions(uint32_t card, uint8_t reading, bool late = false) {
  for (uint32_t p = 0; p < 16; ++p) SetPosition(card, p, reading, late);
}

// Fills the first 15 readings of staging row r.
inline void SetStagingRow(uint32_t card, uint32_t r, uint8_t reading) {
  for (uint32_t j = 0; j < 15; ++j) g_driver.card_table[card].adc_staging[r][j] = reading;
}

inline void SetAllStaging(uint32_t card, uint8_t reading) {
  for (uint32_t r = 0; r < 16; ++r) SetStagingRow(card, r, reading);
}

inline std::string Fmt2(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

struct Event {
  int tick;
  uint32_t message;
  uint32_t channel;
  bool operator==(const Event&) const = default;
};

inline std::string Describe(const std::vector<Event>& events) {
  std::string s;
  for (const Event& e : events) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "[tick %d: 0x%X ch %u] ", e.tick, e.message, e.channel);
    s += buf;
  }
  return s.empty() ? "(none)" : s;
}

// A notify window attached for the lifetime of the object.
class EventWindow {
 public:
  EventWindow() : window_(CreateNotifyWindow()) { SetNotifyWindow(window_); }
  ~EventWindow() {
    SetNotifyWindow(nullptr);
    if (window_ != nullptr) DestroyNotifyWindow(window_);
  }
  EventWindow(const EventWindow&) = delete;
  EventWindow& operator=(const EventWindow&) = delete;

  bool ok() const { return window_ != nullptr; }

  // Takes every waiting message and files it under `tick`; lParam must be 0.
  void Collect(int tick, std::vector<Event>* out) {
    CardMessage m;
    while (GetNotifyMessage(window_, &m, 0) == 1) {
      EXPECT_EQ(m.lParam, 0u) << "tick " << tick;
      out->push_back({tick, m.message, m.wParam});
    }
  }

 private:
  void* window_;
};

// Console bytes captured as the console would receive them in GBK.
class ConsoleCapture : public testsupport::ConsoleCapture {
 public:
  ConsoleCapture() : testsupport::ConsoleCapture(plat::Charset::kGbk) {}
};

}  // namespace linetest
