// Channel numbering: start_ch per card, total_channels, the printed lines, and
// line counts limited so that the channel table is never overrun.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardcore/cardcore.h"
#include "core/session/session.h"
#include "core/state/driver_state.h"
#include "platform/console.h"
#include "tests/support/console_capture.h"

namespace cardcore {
namespace {

std::string Join(const std::vector<uint32_t>& v) {
  std::string s;
  for (uint32_t x : v) s += std::to_string(x) + ",";
  return s;
}

struct NumberingCase {
  std::vector<uint32_t> counts;      // channel_count per card as discovery left it
  std::vector<uint32_t> start_ch;    // expected
  std::vector<uint32_t> kept;        // channel_count after numbering
  uint32_t total;
};

std::vector<uint32_t> Repeat(uint32_t value, size_t n) { return std::vector<uint32_t>(n, value); }
std::vector<uint32_t> Steps(uint32_t step, size_t n) {
  std::vector<uint32_t> v;
  for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint32_t>(i) * step);
  return v;
}

TEST(NumberChannelsTest, NumbersCardsInOrderWithoutGapsAndNeverPast256) {
  std::vector<uint32_t> fifteen_then_big = Repeat(16, 15);
  fifteen_then_big.push_back(40);
  std::vector<uint32_t> fifteen_then_big_kept = Repeat(16, 15);
  fifteen_then_big_kept.push_back(16);

  const NumberingCase cases[] = {
      {{}, {}, {}, 0},
      {{16}, {0}, {16}, 16},
      {{16, 8, 4}, {0, 16, 24}, {16, 8, 4}, 28},
      {{12, 0, 4}, {0, 12, 12}, {12, 0, 4}, 16},  // an unidentified card keeps its count
      {Repeat(16, 16), Steps(16, 16), Repeat(16, 16), 256},
      // A reported count above the 16 lines a card can have is limited to 16.
      {{99, 8}, {0, 16}, {16, 8}, 24},
      {Repeat(20, 16), Steps(16, 16), Repeat(16, 16), 256},
      {fifteen_then_big, Steps(16, 16), fifteen_then_big_kept, 256},
  };
  for (const NumberingCase& k : cases) {
    std::string out;
    {
      testsupport::ConsoleCapture console;
      g_driver.USED_card = static_cast<uint32_t>(k.counts.size());
      for (size_t i = 0; i < k.counts.size(); ++i) {
        g_driver.card_table[i].channel_count.store(static_cast<uint8_t>(k.counts[i]));
        g_driver.card_table[i].start_ch.store(0xBEEF);
      }
      NumberChannels();
      out = console.Take();
    }

    std::vector<uint32_t> start, kept;
    std::string lines;
    for (size_t i = 0; i < k.counts.size(); ++i) {
      start.push_back(g_driver.card_table[i].start_ch.load());
      kept.push_back(g_driver.card_table[i].channel_count.load());
      lines += "\nCARD " + std::to_string(i) + " start_ch = " + std::to_string(k.start_ch[i]);
    }
    const std::string what = "counts " + Join(k.counts);
    EXPECT_EQ(Join(start), Join(k.start_ch)) << what;
    EXPECT_EQ(Join(kept), Join(k.kept)) << what;
    EXPECT_EQ(g_driver.total_channels.load(), k.total) << what;
    EXPECT_EQ(GetTotalChannels(), k.total) << what;
    EXPECT_EQ(GetUsedCard(), k.counts.size()) << what;
    EXPECT_EQ(out, lines) << what;
    EXPECT_LE(g_driver.total_channels.load(), kMaxChannels) << what;
    // GetChannelCard maps every channel back to its card and line, and
    // refuses the channels past the total.
    std::string mapped, want;
    for (uint32_t ch = 0; ch < kMaxChannels; ++ch) {
      uint32_t card = 99, line = 99;
      if (GetChannelCard(ch, &card, &line)) mapped += std::to_string(card) + "." + std::to_string(line) + ",";
    }
    for (size_t i = 0; i < k.kept.size(); ++i)
      for (uint32_t l = 0; l < k.kept[i]; ++l) want += std::to_string(i) + "." + std::to_string(l) + ",";
    EXPECT_EQ(mapped, want) << what;
  }
}

TEST(NumberChannelsTest, CardsBeyondTheSessionAreNotTouched) {
  g_driver.card_table[2].channel_count.store(8);
  g_driver.card_table[2].start_ch.store(77);
  g_driver.card_table[0].channel_count.store(4);
  g_driver.card_table[1].channel_count.store(4);
  g_driver.USED_card = 2;
  NumberChannels();
  EXPECT_EQ(g_driver.total_channels.load(), 8u);
  EXPECT_EQ(g_driver.card_table[2].start_ch.load(), 77);
  EXPECT_EQ(g_driver.card_table[2].channel_count.load(), 8);
}

TEST(CardFamilyTest, HighNibbleDecides) {
  struct { uint8_t code; bool newer, usb; } cases[] = {
      {0x61, true, false}, {0x63, true, false}, {0x6F, true, false}, {0x90, false, true},
      {0x98, false, true}, {0x23, false, false}, {0x84, false, false}, {0xFF, false, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(IsNewerPciType(k.code), k.newer) << std::hex << int(k.code);
    EXPECT_EQ(IsUsbType(k.code), k.usb) << std::hex << int(k.code);
  }
}

}  // namespace
}  // namespace cardcore
