// The interrupt routines of two cards running at the same time on two
// threads, with the real supervision, measurement and pipeline behind them:
// no interrupt is lost from the shared count and each card keeps its own
// counters and lines. And the bad-block flag raced by its two writers, the
// routine and the watchdog.
#include <atomic>
#include <thread>
#include <vector>

#include "pci/pci_fixture.h"

namespace pcitest {
namespace {

using cardcore::g_driver;

constexpr uint32_t kBlocks = 400;

class ConcurrentInterruptTest : public PciTest {
 protected:
  void SetUp() override {
    PciTest::SetUp();
    PrepareAlawTable();
    bridge().Install(2);
    cardcore::g_pci_callouts = cardcore::DefaultPciCallOuts();
    g_driver.config = cardcore::CardConfig{};
    g_driver.USED_card = 2;  // two cards: never the dual-reading mode
    g_driver.audio_monitor_channel.store(cardcore::kNoMonitorChannel);
    PlaceCard(0, 4, 0x25);  // older family, per-tick readings
    PlaceCard(1, 4, 0x61);  // newer family, block readings
    g_driver.card_table[0].start_ch.store(0);
    g_driver.card_table[1].start_ch.store(4);
    g_driver.total_channels.store(8);
    for (uint32_t ch = 0; ch < 8; ++ch) {
      cardcore::ChannelState& c = g_driver.channel_table[ch];
      c.hook_history.store(0xFFFFFFFF);
      c.dtmf_block_len.store(120);
      c.dtmf_count.reset(0);
      c.fsk_count.reset(0);
    }
    // Card 0 reads 48 V on every line; card 1 reads 10 V (off-hook) on every line.
    FakeCard& older = bridge().Card(0);
    for (auto& word : older.adc) word[3] = 243;
    std::vector<uint8_t> block(1308, 0);
    for (uint32_t j = 0; j < 5; ++j) {
      for (uint32_t i = 0; i < 4; ++i) block[1280 + 4 * j + i] = 141;
    }
    block[1300] = 0x55;
    block[1301] = 0xAA;
    for (uint32_t b = 0; b < kBlocks; ++b) bridge().Card(1).blocks.push_back(block);
  }
};

TEST_F(ConcurrentInterruptTest, TwoCardsServedAtOnceLoseNoInterruptAndKeepTheirLines) {
  std::thread first([] {
    for (uint32_t n = 0; n < kBlocks; ++n) cardcore::kCardInterrupt[0]();
  });
  std::thread second([] {
    for (uint32_t n = 0; n < kBlocks; ++n) cardcore::kCardInterrupt[1]();
  });
  first.join();
  second.join();

  EXPECT_EQ(g_driver.card_table[0].block_count.load(), kBlocks);
  EXPECT_EQ(g_driver.card_table[1].block_count.load(), kBlocks);
  EXPECT_EQ(g_driver.intcnt.load(), 2 * kBlocks) << "interrupts lost from the shared count";
  EXPECT_EQ(g_driver.card_table[1].block_error.load(), 0);
  for (uint32_t ch = 0; ch < 8; ++ch) {
    const uint32_t hook = g_driver.channel_table[ch].hook_history.load();
    // Card 0's lines stayed on-hook; card 1's lines went off-hook after a few measurements.
    if (ch < 4) {
      EXPECT_EQ(hook, 0xFFFFFFFFu) << "channel " << ch;
      EXPECT_EQ(g_driver.channel_table[ch].offhook_ticks.load(), 0) << "channel " << ch;
    } else {
      EXPECT_EQ(hook, 0u) << "channel " << ch;
      EXPECT_EQ(g_driver.channel_table[ch].offhook_ticks.load(), kBlocks / 3 - 3) << "channel " << ch;
    }
  }
}

// block_error is set by the routine on a badly framed block and cleared by
// the watchdog after the restart. Raced with every other block badly framed:
// the flag stays a flag, no block is lost, and once the race is over a bad
// block is answered by exactly one restart at the next tick, which clears it.
TEST_F(ConcurrentInterruptTest, BadBlockFlagRacedByTheRoutineAndTheWatchdog) {
  {
    auto hold = bridge().Lock();
    auto& blocks = bridge().Card(1).blocks;
    for (size_t b = 1; b < blocks.size(); b += 2) blocks[b][1300] = 0;  // no trailer mark
    blocks.push_back(blocks[1]);  // the one after the race
  }
  std::atomic<bool> done{false};
  std::thread routine([&done] {
    for (uint32_t n = 0; n < kBlocks; ++n) cardcore::kCardInterrupt[1]();
    done = true;
  });
  uint32_t ticks = 0;
  while (!done) {
    cardcore::WatchdogTick(1, 0, 0, 0, 0);
    ASSERT_LE(g_driver.card_table[1].block_error.load(), 1);
    ++ticks;
  }
  routine.join();
  EXPECT_GT(ticks, 0u);
  EXPECT_EQ(g_driver.card_table[1].block_count.load(), kBlocks);

  cardcore::kCardInterrupt[1]();
  ASSERT_EQ(g_driver.card_table[1].block_error.load(), 1);
  cardcore::CardRecord& older = g_driver.card_table[0];
  older.block_count.store(older.watchdog_mark + 1);  // not silent at this tick: no re-arm
  bridge().ClearCalls();
  cardcore::WatchdogTick(1, 0, 0, 0, 0);
  std::vector<PciCall> controls;
  for (const PciCall& c : bridge().Calls()) {
    if (c.kind == PciCall::kControl) controls.push_back(c);
  }
  ASSERT_EQ(controls.size(), 2u) << "one restart";
  EXPECT_EQ(controls[0].card, 1u);
  EXPECT_EQ(controls[0].a, 0x60u);
  EXPECT_EQ(controls[1].a, 0x40u);
  EXPECT_EQ(g_driver.card_table[1].block_error.load(), 0);
}

}  // namespace
}  // namespace pcitest
