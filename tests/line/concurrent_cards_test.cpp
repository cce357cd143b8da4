// Two cards supervised at the same time on two threads: each card's readings,
// volts and extremes stay its own, and each line's events follow its own
// readings only.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/line/line.h"
#include "line_fixture.h"

namespace {

using namespace linetest;

constexpr int kCycles = 200;  // each cycle of the changing card: one off-hook, one on-hook

struct Scheme {
  const char* name;
  uint8_t type;
  int run;               // readings per half cycle (enough for both hook patterns)
  uint8_t high, low;     // on-hook and off-hook readings
  const char* high_volts, *low_volts;  // what the card's line 0 must then show
  std::function<void(uint32_t)> step;  // one tick or measurement of a card
  std::function<float(uint32_t)> volts;  // the card's line 0 after the step
};

void SetReadings(const Scheme& s, uint32_t card, uint8_t reading) {
  if (s.type == kTypeOlder4) {
    SetAllPositions(card, reading);
  } else {
    SetAllStaging(card, reading);
  }
}

// Runs the card for kCycles; the steady card stays on-hook, the other one
// goes off-hook and back every cycle. Returns a description of every reading
// that did not belong to the card ("" when none).
std::string RunCard(const Scheme& s, uint32_t card, bool steady) {
  std::string wrong;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    for (int half = 0; half < 2; ++half) {
      const bool high = steady || half == 1;
      SetReadings(s, card, high ? s.high : s.low);
      for (int k = 0; k < s.run; ++k) {
        s.step(card);
        const std::string got = Fmt2(s.volts(card));
        const char* want = high ? s.high_volts : s.low_volts;
        if (got != want && wrong.size() < 200) {
          wrong += "card " + std::to_string(card) + " cycle " + std::to_string(cycle) + ": " + got + " V, want " +
                   want + "; ";
        }
      }
    }
  }
  return wrong;
}

TEST(ConcurrentCards, EachCardKeepsItsReadingsAndItsEvents) {
  const Scheme schemes[] = {
      {"per tick", kTypeOlder4, 16, 243, 151, "49.93", "11.92",
       [](uint32_t card) { cardcore::SuperviseTickSingle(card); },
       [](uint32_t card) { return g_driver.card_table[card].tick_ws.volts_a[0]; }},
      {"PCI block", kTypeNewerA, 16, 189, 141, "47.66", "10.16",
       [](uint32_t card) { cardcore::MeasurePciBlock(card); },
       [](uint32_t card) { return g_driver.card_table[card].block_ws.extremes[0].max_abs; }},
      {"USB block", kTypeUsb, 16, 189, 141, "47.66", "10.16",
       [](uint32_t card) { cardcore::MeasureUsbBlock(card); },
       [](uint32_t card) { return g_driver.card_table[card].block_ws.extremes[0].max_abs; }},
  };
  for (const Scheme& s : schemes) {
    SCOPED_TRACE(s.name);
    ResetAll();
    EventWindow window;
    ASSERT_TRUE(window.ok());
    const uint8_t lines = s.type == kTypeUsb ? 1 : 4;
    SetCard(0, s.type, lines, 0);
    SetCard(1, s.type, lines, lines);
    g_driver.USED_card = 2;

    std::string wrong_steady, wrong_changing;
    std::thread steady([&] { wrong_steady = RunCard(s, 0, true); });
    std::thread changing([&] { wrong_changing = RunCard(s, 1, false); });
    steady.join();
    changing.join();
    EXPECT_EQ(wrong_steady, "");
    EXPECT_EQ(wrong_changing, "");

    std::vector<Event> events;
    window.Collect(0, &events);
    std::vector<int> off(2 * lines), on(2 * lines);
    for (const Event& e : events) {
      ASSERT_LT(e.channel, 2u * lines) << Describe(events);
      if (e.message == CARDCORE_EVT_OFF_HOOK) ++off[e.channel];
      if (e.message == CARDCORE_EVT_ON_HOOK) ++on[e.channel];
    }
    for (uint32_t ch = 0; ch < 2u * lines; ++ch) {
      const int want = ch < lines ? 0 : kCycles;
      EXPECT_EQ(off[ch], want) << "off-hook events on channel " << ch;
      EXPECT_EQ(on[ch], want) << "on-hook events on channel " << ch;
      // The steady card never left on-hook; the other one ended each cycle on-hook.
      const uint32_t mask = ch < lines ? 0xFFFFFFFFu : 0xFFFFu;
      EXPECT_EQ(g_driver.channel_table[ch].hook_history.load() & mask, mask) << "channel " << ch;
    }
  }
}

}  // namespace
