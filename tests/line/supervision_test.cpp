// Hook, ring and line-open supervision, per tick and per block measurement:
// scripted readings in, line events (through a notify window) and channel
// fields out.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/line/line.h"
#include "line_fixture.h"

namespace {

using namespace linetest;

// Readings that the per-tick conversion turns into on-hook (49.93 V after the
// single-path lift) and off-hook (11.92 V) line volts.
constexpr uint8_t kTickHigh = 243;
constexpr uint8_t kTickLow = 151;
// Block readings: 47.66 V and 10.16 V.
constexpr uint8_t kBlockHigh = 189;
constexpr uint8_t kBlockLow = 141;

constexpr uint32_t kOff = CARDCORE_EVT_OFF_HOOK;
constexpr uint32_t kOn = CARDCORE_EVT_ON_HOOK;
constexpr uint32_t kRing = CARDCORE_EVT_RING;

// The per-tick card under test: card 1, a 4-line card at channels 4..7.
// Its line 0 (channel 4) reads converter positions 4 and 12.
constexpr uint32_t kCard = 1;
constexpr uint32_t kCh = 4;

struct Step {
  int ticks;
  uint8_t reading;         // line 0, first reading
  uint16_t voice = 0;      // VoiceActiveValue of line 0 during these ticks
  uint8_t late = kTickHigh;  // line 0, second reading (dual mode)
};

std::vector<Step> Alternate(int ticks, uint8_t a, uint8_t b) {
  std::vector<Step> s;
  for (int t = 0; t < ticks; ++t) s.push_back({1, t % 2 == 0 ? a : b});
  return s;
}

class LineSupervisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    ASSERT_TRUE(window_.ok()) << "no notify window";
    SetCard(kCard, kTypeOlder4, 4, kCh);
    SetAllPositions(kCard, kTickHigh);
    SetAllPositions(kCard, kTickHigh, /*late=*/true);
  }

  cardcore::ChannelState& line0() { return g_driver.channel_table[kCh]; }

  void SetLine0(uint8_t reading, uint8_t late) {
    SetPosition(kCard, 4, reading);
    SetPosition(kCard, 12, reading);
    SetPosition(kCard, 4, late, true);
    SetPosition(kCard, 12, late, true);
  }

  // One tick of the chosen variant; its events are filed under `tick`.
  void Tick(int tick, bool dual) {
    if (dual) {
      cardcore::SuperviseTickDual(kCard);
    } else {
      cardcore::SuperviseTickSingle(kCard);
    }
    window_.Collect(tick, &events_);
  }

  std::vector<Event> Run(const std::vector<Step>& script, bool dual = false) {
    int tick = 0;
    for (const Step& s : script) {
      for (int k = 0; k < s.ticks; ++k) {
        SetLine0(s.reading, s.late);
        line0().VoiceActiveValue.store(s.voice);
        Tick(++tick, dual);
      }
    }
    return events_;
  }

  EventWindow window_;
  std::vector<Event> events_;
};

std::vector<Event> OnLine0(std::vector<std::pair<int, uint32_t>> list) {
  std::vector<Event> v;
  for (auto [tick, msg] : list) v.push_back({tick, msg, kCh});
  return v;
}

TEST_F(LineSupervisionTest, PerTickHookAndRingEvents) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::vector<Event> expected;
  };
  std::vector<Step> swing_once(14, Step{1, 255});
  swing_once.insert(swing_once.begin() + 5, Step{1, 121});  // 255 - 121 = 134 counts: 55.4 V
  std::vector<Step> swing_short(14, Step{1, 255});
  swing_short.insert(swing_short.begin() + 5, Step{1, 122});  // 133 counts: 54.96 V
  const Case cases[] = {
      {"drop of 8 ticks: off-hook on the 8th low tick, on-hook on the 8th high tick",
       {{8, kTickLow}, {20, kTickHigh}},
       OnLine0({{8, kOff}, {16, kOn}})},
      {"drop of 7 ticks posts nothing", {{7, kTickLow}, {30, kTickHigh}}, {}},
      {"long call", {{100, kTickLow}, {8, kTickHigh}}, OnLine0({{8, kOff}, {108, kOn}})},
      {"rise of 7 ticks during a call posts nothing",
       {{20, kTickLow}, {7, kTickHigh}, {20, kTickLow}},
       OnLine0({{8, kOff}})},
      {"ring by level on every tick from the 8th loud tick after 32 on-hook ticks",
       {{20, kTickLow}, {40, kTickHigh, 601}},
       [] {
         auto v = OnLine0({{8, kOff}, {28, kOn}});
         for (int t = 20 + 32 + 7; t <= 60; ++t) v.push_back({t, kRing, kCh});
         return v;
       }()},
      {"ring by level needs a level above 600", {{40, kTickHigh, 600}}, {}},
      {"a quiet tick restarts the ring-by-level run",
       {{7, kTickHigh, 601}, {1, kTickHigh, 0}, {8, kTickHigh, 601}},
       OnLine0({{16, kRing}})},
      {"swing above 55 V rings once per 15-tick window",
       Alternate(45, 255, 121),
       OnLine0({{15, kRing}, {30, kRing}, {45, kRing}})},
      {"one deep reading in a window rings at the window's end", swing_once, OnLine0({{15, kRing}})},
      {"a span of 54.96 V does not ring", swing_short, {}},
      {"first window starts from 127: a line resting at 255 never rings", {{45, 255}}, {}},
      {"first window starts from 127: a line resting at 0 never rings", {{45, 0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    events_.clear();
    const std::vector<Event> got = Run(c.script);
    EXPECT_EQ(got, c.expected) << "got " << Describe(got) << "\nwant " << Describe(c.expected);
  }
}

TEST_F(LineSupervisionTest, DualModeTestsBothReadings) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::vector<Event> expected;
  };
  const Case cases[] = {
      {"both readings low: off-hook on the 8th tick",
       {{10, kTickLow, 0, kTickLow}, {8, kTickHigh, 0, kTickHigh}},
       OnLine0({{8, kOff}, {18, kOn}})},
      {"second reading high keeps the line on-hook", {{20, kTickLow, 0, kTickHigh}}, {}},
      {"first reading high keeps the line on-hook", {{20, kTickHigh, 0, kTickLow}}, {}},
      // No lift in dual mode: 134 reads 2.89 V, which is below 18 V either way;
      // a line reading 190 (26 V) on either reading is on-hook.
      {"second reading alone gives the swing", {{15, 200, 0, 200}, {1, 200, 0, 60}, {14, 200, 0, 200}},
       OnLine0({{30, kRing}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    events_.clear();
    const std::vector<Event> got = Run(c.script, /*dual=*/true);
    EXPECT_EQ(got, c.expected) << "got " << Describe(got) << "\nwant " << Describe(c.expected);
  }
}

TEST_F(LineSupervisionTest, EventsNameTheCardsOwnChannels) {
  SetAllPositions(kCard, kTickLow);
  for (int t = 1; t <= 8; ++t) Tick(t, false);
  std::vector<Event> expected;
  for (uint32_t ch = kCh; ch < kCh + 4; ++ch) expected.push_back({8, kOff, ch});
  EXPECT_EQ(events_, expected) << "got " << Describe(events_);
}

TEST_F(LineSupervisionTest, SwingWindowIsCountedPerCard) {
  SetCard(0, kTypeOlder4, 4, 0);
  SetAllPositions(0, 255);
  SetAllPositions(kCard, 255);
  // Card 0 swings on every tick; card 1 ticks only every other time.
  int tick = 0;
  for (int k = 0; k < 30; ++k) {
    SetPosition(0, 4, k % 2 ? 121 : 255);
    SetPosition(0, 12, k % 2 ? 121 : 255);
    SetLine0((k / 2) % 2 ? 121 : 255, 255);
    cardcore::SuperviseTickSingle(0);
    ++tick;
    if (k % 2 == 0) cardcore::SuperviseTickSingle(kCard);
    window_.Collect(tick, &events_);
  }
  // Card 1 saw 15 ticks by k = 28 (its 15th tick) and a span from 121 to 255.
  const std::vector<Event> expected = {{15, kRing, 0}, {29, kRing, kCh}, {30, kRing, 0}};
  EXPECT_EQ(events_, expected) << "got " << Describe(events_);
}

TEST_F(LineSupervisionTest, LongOffHookLengthensTheDtmfBlock) {
  int tick = 0;
  SetLine0(kTickLow, kTickLow);
  while (tick < 506) {
    Tick(++tick, false);
    ASSERT_EQ(line0().dtmf_block_len.load(), 120) << "tick " << tick;
  }
  EXPECT_EQ(line0().offhook_ticks.load(), 499);
  Tick(++tick, false);  // 500 ticks since the off-hook event of tick 8
  EXPECT_EQ(line0().dtmf_block_len.load(), 160);
  while (tick < 5200) Tick(++tick, false);
  EXPECT_EQ(line0().offhook_ticks.load(), 5000) << "the count stops at 5000";
  EXPECT_EQ(line0().dtmf_block_len.load(), 160);
  SetLine0(kTickHigh, kTickHigh);
  for (int k = 0; k < 8; ++k) Tick(++tick, false);
  EXPECT_EQ(line0().dtmf_block_len.load(), 120);
  EXPECT_EQ(line0().offhook_ticks.load(), 0);
  EXPECT_EQ(events_, OnLine0({{8, kOff}, {5208, kOn}})) << "got " << Describe(events_);
}

TEST_F(LineSupervisionTest, StrayDigitOnHookIsDroppedAfter20TicksOnlyWhenAlone) {
  struct Case {
    uint16_t digits;
    uint16_t after19, after20;
  };
  for (const Case& c : {Case{1, 1, 0}, Case{2, 2, 2}, Case{3, 3, 3}}) {
    SetUp();
    line0().dtmf_count.reset(c.digits);
    line0().dtmf_timer.reset(1);  // a digit was just accepted
    int tick = 0;
    while (tick < 19) Tick(++tick, false);
    EXPECT_EQ(line0().dtmf_count.load(), c.after19) << "digits " << c.digits;
    Tick(++tick, false);
    EXPECT_EQ(line0().dtmf_count.load(), c.after20) << "digits " << c.digits;
  }
  // The digit timer stops at 3000.
  for (int tick = 0; tick < 3100; ++tick) Tick(tick, false);
  EXPECT_EQ(line0().dtmf_timer.load(), 3000u);
}

TEST_F(LineSupervisionTest, StrayDigitRuleWaitsFor32OnHookTicks) {
  int tick = 0;
  SetLine0(kTickLow, kTickLow);
  while (tick < 10) Tick(++tick, false);
  SetLine0(kTickHigh, kTickHigh);
  while (tick < 18) Tick(++tick, false);  // on-hook event at tick 18
  line0().dtmf_count.reset(1);
  line0().dtmf_timer.reset(1);
  while (tick < 41) Tick(++tick, false);  // timer passed 20 at tick 38
  EXPECT_EQ(line0().dtmf_count.load(), 1) << "line on-hook for only 31 ticks";
  Tick(++tick, false);
  EXPECT_EQ(line0().dtmf_count.load(), 0);
}

TEST_F(LineSupervisionTest, OffHookKeepsTwoOrMoreDigitsPerTick) {
  for (uint16_t digits : {uint16_t{1}, uint16_t{2}, uint16_t{4}}) {
    SetUp();
    line0().dtmf_count.reset(digits);
    line0().dtmf_timer.reset(1);
    SetLine0(kTickLow, kTickLow);
    for (int tick = 1; tick <= 8; ++tick) Tick(tick, false);
    const bool kept = digits >= 2;
    EXPECT_EQ(line0().dtmf_count.load(), kept ? digits : 0) << "digits " << digits;
    EXPECT_EQ(line0().dtmf_timer.load(), kept ? 9u : 0u) << "digits " << digits;
  }
}

TEST_F(LineSupervisionTest, BlankCountdownRunsOnlyOnceStarted) {
  // Not started: rings leave it at 0.
  g_driver.config.cid_rcv_time_interval = 60;
  for (int tick = 1; tick <= 20; ++tick) {
    line0().VoiceActiveValue.store(700);
    Tick(tick, false);
  }
  EXPECT_EQ(line0().rx_blank_countdown.load(), 0);
  EXPECT_EQ(line0().ring_by_level.load(), 1);

  // Started: every tick counts down and clears the receive state; a ring
  // reloads it.
  SetUp();
  g_driver.config.cid_rcv_time_interval = 60;
  line0().rx_blank_countdown.reset(10);
  for (int tick = 1; tick <= 7; ++tick) {
    line0().VoiceActiveValue.store(700);
    line0().dtmf_count.reset(3);
    Tick(tick, false);
    EXPECT_EQ(line0().dtmf_count.load(), 0) << "tick " << tick;
    EXPECT_EQ(line0().rx_blank_countdown.load(), 10 - tick) << "tick " << tick;
  }
  line0().VoiceActiveValue.store(700);
  Tick(8, false);  // first ring by level
  EXPECT_EQ(line0().rx_blank_countdown.load(), 60);

  // Without rings it runs out and stays at 0.
  SetUp();
  line0().rx_blank_countdown.reset(3);
  for (int tick = 1; tick <= 6; ++tick) Tick(tick, false);
  EXPECT_EQ(line0().rx_blank_countdown.load(), 0);
  line0().dtmf_count.reset(3);
  Tick(7, false);
  EXPECT_EQ(line0().dtmf_count.load(), 3);
}

TEST_F(LineSupervisionTest, OpenHistoryFollowsTheOpenThreshold) {
  // 129 reads 0.83 V, 137 reads 4.13 V + lift: below / above the 3 V default.
  const uint8_t readings[] = {137, 129, 129, 137};
  for (int k = 0; k < 4; ++k) {
    SetLine0(readings[k], readings[k]);
    Tick(k + 1, false);
  }
  EXPECT_EQ(line0().open_history.load() & 0x1F, 0b11001u) << std::hex << line0().open_history.load();
}

// Readings 127 (per tick) and 128 (block) are exactly 0 V: with thresholds of
// 0 V such a line counts as off-hook and open, as a voltage equal to a
// threshold counts as below it.
TEST_F(LineSupervisionTest, VoltsEqualToAThresholdCountAsBelow) {
  g_driver.config.off_hook_thr = 0.0;
  g_driver.config.line_open_thr = 0.0;
  int tick = 0;
  SetLine0(127, 127);
  while (tick < 8) Tick(++tick, false);
  EXPECT_EQ(events_, OnLine0({{8, kOff}})) << "got " << Describe(events_);
  EXPECT_EQ(line0().open_history.load() & 0xFF, 0u);
  SetLine0(128, 128);  // 0.41 V
  Tick(++tick, false);
  EXPECT_EQ(line0().hook_history.load() & 1, 1u);
  EXPECT_EQ(line0().open_history.load() & 1, 1u);

  SetCard(2, kTypeNewerA, 4, 12);
  SetAllStaging(2, 128);
  for (int m = 0; m < 4; ++m) cardcore::MeasurePciBlock(2);
  EXPECT_EQ(g_driver.channel_table[12].hook_history.load() & 0xF, 0u);
  EXPECT_EQ(g_driver.channel_table[12].open_history.load() & 0xF, 0u);
}

// ---- block supervision ----

// Card 2, a 4-line 'a' card at channels 12..15, or a 4-line USB card.
constexpr uint32_t kBlockCard = 2;
constexpr uint32_t kBlockCh = 12;

class BlockSupervisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    ASSERT_TRUE(window_.ok()) << "no notify window";
    SetCard(kBlockCard, kTypeNewerA, 4, kBlockCh);
    SetAllStaging(kBlockCard, kBlockHigh);
  }
  cardcore::ChannelState& line0() { return g_driver.channel_table[kBlockCh]; }

  void Measure(int m, uint8_t reading, bool usb) {
    SetStagingRow(kBlockCard, 0, reading);
    if (usb) {
      cardcore::MeasureUsbBlock(kBlockCard);
    } else {
      cardcore::MeasurePciBlock(kBlockCard);
    }
    window_.Collect(m, &events_);
  }

  std::vector<Event> Run(const std::vector<std::pair<int, uint8_t>>& script, bool usb) {
    int m = 0;
    for (auto [count, reading] : script) {
      for (int k = 0; k < count; ++k) Measure(++m, reading, usb);
    }
    return events_;
  }

  EventWindow window_;
  std::vector<Event> events_;
};

TEST_F(BlockSupervisionTest, HookPatterns) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint8_t>> script;
    std::vector<std::pair<int, uint32_t>> expected;
  };
  const Case cases[] = {
      {"off-hook on the 4th low measurement after 12 high ones",
       {{12, kBlockHigh}, {4, kBlockLow}, {4, kBlockHigh}},
       {{16, kOff}, {20, kOn}}},
      {"a line off-hook at start reports after 4 measurements", {{6, kBlockLow}}, {{4, kOff}}},
      {"3 low measurements post nothing", {{12, kBlockHigh}, {3, kBlockLow}, {10, kBlockHigh}}, {}},
      {"on-hook needs 4 low, then 4 high measurements",
       {{10, kBlockLow}, {3, kBlockHigh}, {1, kBlockLow}, {4, kBlockHigh}, {4, kBlockLow}, {4, kBlockHigh}},
       {{4, kOff}, {26, kOn}}},
      {"a second call needs 12 high measurements first",
       {{5, kBlockLow}, {11, kBlockHigh}, {4, kBlockLow}, {12, kBlockHigh}, {4, kBlockLow}},
       {{4, kOff}, {9, kOn}, {24, kOn}, {36, kOff}}},
  };
  for (bool usb : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (usb ? " (USB)" : " (PCI)"));
      SetUp();
      if (usb) SetCard(kBlockCard, kTypeUsb, 4, kBlockCh);
      events_.clear();
      const std::vector<Event> got = Run(c.script, usb);
      std::vector<Event> want;
      for (auto [m, msg] : c.expected) want.push_back({m, msg, kBlockCh});
      EXPECT_EQ(got, want) << "got " << Describe(got) << "\nwant " << Describe(want);
    }
  }
}

TEST_F(BlockSupervisionTest, OffHookKeepsThreeOrMoreDigits) {
  for (uint16_t digits : {uint16_t{1}, uint16_t{2}, uint16_t{3}, uint16_t{5}}) {
    SetUp();
    line0().dtmf_count.reset(digits);
    line0().dtmf_timer.reset(1);
    for (int m = 1; m <= 4; ++m) Measure(m, kBlockLow, false);
    const bool kept = digits >= 3;
    EXPECT_EQ(line0().dtmf_count.load(), kept ? digits : 0) << "digits " << digits;
    EXPECT_EQ(line0().dtmf_timer.load(), kept ? 5u : 0u) << "digits " << digits;
  }
}

TEST_F(BlockSupervisionTest, StrayDigitDroppedAfter20MeasurementsOnHook) {
  for (uint16_t digits : {uint16_t{1}, uint16_t{2}}) {
    SetUp();
    line0().dtmf_count.reset(digits);
    line0().dtmf_timer.reset(1);
    for (int m = 1; m <= 19; ++m) Measure(m, kBlockHigh, false);
    EXPECT_EQ(line0().dtmf_count.load(), digits);
    Measure(20, kBlockHigh, false);
    EXPECT_EQ(line0().dtmf_count.load(), digits < 2 ? 0 : digits) << "digits " << digits;
  }
}

TEST_F(BlockSupervisionTest, LongOffHookAndOnHookSetTheDtmfBlock) {
  int m = 0;
  while (m < 4) Measure(++m, kBlockLow, false);  // off-hook at 4
  while (m < 502) {
    Measure(++m, kBlockLow, false);
    ASSERT_EQ(line0().dtmf_block_len.load(), 120) << "measurement " << m;
  }
  Measure(++m, kBlockLow, false);
  EXPECT_EQ(line0().dtmf_block_len.load(), 160);
  for (int k = 0; k < 4; ++k) Measure(++m, kBlockHigh, false);
  EXPECT_EQ(line0().dtmf_block_len.load(), 120);
  EXPECT_EQ(line0().offhook_ticks.load(), 0);
}

TEST_F(BlockSupervisionTest, SwingHistoryRecordsSpansAbove60Volts) {
  auto measure_span = [&](uint8_t lo, uint8_t hi) {
    for (uint32_t j = 0; j < 15; ++j) g_driver.card_table[kBlockCard].adc_staging[0][j] = j % 2 ? lo : hi;
    cardcore::MeasurePciBlock(kBlockCard);
  };
  measure_span(90, 167);  // 60.16 V
  measure_span(90, 166);  // 59.38 V
  measure_span(90, 167);
  EXPECT_EQ(line0().ring_by_swing.load(), 0b101);
  for (int k = 0; k < 20; ++k) measure_span(90, 167);
  EXPECT_EQ(line0().ring_by_swing.load(), 0xFFFF) << "kept to 16 bits";
  window_.Collect(0, &events_);
  EXPECT_TRUE(events_.empty()) << "block swing posts no event: " << Describe(events_);
  // Going off-hook clears it.
  SetAllStaging(kBlockCard, kBlockLow);
  for (int k = 0; k < 4; ++k) cardcore::MeasurePciBlock(kBlockCard);
  EXPECT_EQ(line0().ring_by_swing.load(), 0);
}

TEST_F(BlockSupervisionTest, OpenHistoryFollowsMaxAbs) {
  // 130 reads 1.56 V, 133 reads 3.91 V.
  for (uint8_t r : {uint8_t{133}, uint8_t{130}, uint8_t{133}}) {
    SetAllStaging(kBlockCard, r);
    cardcore::MeasurePciBlock(kBlockCard);
  }
  EXPECT_EQ(line0().open_history.load() & 0xF, 0b1101u);
}

}  // namespace
