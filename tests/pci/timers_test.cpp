// Watchdog, ADC timer, dual-reading mode and the microsecond wait.
#include <chrono>
#include <thread>
#include <vector>

#include "core/state/driver_state.h"
#include "pci/pci_fixture.h"
#include "platform/clock.h"
#include "support/wait_for.h"

namespace pcitest {
namespace {

using cardcore::g_driver;
using testsupport::WaitFor;

class TimersTest : public PciTest {
 protected:
  void TearDown() override {
    cardcore::CloseTimers();
    PciTest::TearDown();
  }
};

std::vector<PciCall> Restart(uint32_t card) { return {Control(card, 0x60), Control(card, 0x40)}; }
std::vector<PciCall> Rearm(uint32_t card, uint32_t io) { return {Write(card, io, 0), Write(card, io, 7)}; }
std::vector<PciCall> Cat(std::initializer_list<std::vector<PciCall>> parts) {
  std::vector<PciCall> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

void Tick() { cardcore::WatchdogTick(1, 0, 0, 0, 0); }

TEST_F(TimersTest, WatchdogRestartsSilentCardsAtEveryTickUntilABlockArrives) {
  bridge().Install(2);
  g_driver.USED_card = 2;
  PlaceCard(0, 8, 0x62);  // newer
  PlaceCard(1, 8, 0x23);  // older
  auto& newer = g_driver.card_table[0];
  auto& older = g_driver.card_table[1];
  newer.block_count.store(40);
  older.block_count.store(7);

  Tick();  // both delivered since the previous look (mark 0): marks advance
  EXPECT_TRUE(bridge().Calls().empty());
  EXPECT_EQ(newer.watchdog_mark, 40u);
  EXPECT_EQ(older.watchdog_mark, 7u);

  for (int tick = 0; tick < 3; ++tick) {  // silent: restarted at every tick, marks stay
    bridge().ClearCalls();
    Tick();
    EXPECT_EQ(bridge().Calls(), Cat({Restart(0), Rearm(1, 0x1100)})) << "silent tick " << tick;
    EXPECT_EQ(newer.watchdog_mark, 40u);
    EXPECT_EQ(older.watchdog_mark, 7u);
  }

  newer.block_count.store(41);  // one block each: left alone
  older.block_count.store(8);
  bridge().ClearCalls();
  Tick();
  EXPECT_TRUE(bridge().Calls().empty());
  EXPECT_EQ(newer.watchdog_mark, 41u);
  EXPECT_EQ(older.watchdog_mark, 8u);
}

TEST_F(TimersTest, BadBlockRestartsAnInterruptingCardExactlyOnce) {
  bridge().Install(1);
  g_driver.USED_card = 1;
  PlaceCard(0, 4, 0x61);
  auto& card = g_driver.card_table[0];
  card.block_count.store(10);
  Tick();
  ASSERT_EQ(card.watchdog_mark, 10u);

  card.block_count.store(20);
  card.block_error.reset(1);
  bridge().ClearCalls();
  Tick();
  EXPECT_EQ(bridge().Calls(), Restart(0));
  EXPECT_EQ(card.block_error.load(), 0);
  EXPECT_EQ(card.watchdog_mark, 20u);

  card.block_count.store(30);
  bridge().ClearCalls();
  Tick();
  EXPECT_TRUE(bridge().Calls().empty());

  // Bad and silent: restarted twice in the same tick.
  card.block_error.reset(1);
  bridge().ClearCalls();
  Tick();
  EXPECT_EQ(bridge().Calls(), Cat({Restart(0), Restart(0)}));
  EXPECT_EQ(card.block_error.load(), 0);
}

TEST_F(TimersTest, OlderCardIgnoresTheErrorFlag) {
  bridge().Install(1);
  g_driver.USED_card = 1;
  PlaceCard(0, 16, 0x24);
  g_driver.card_table[0].block_count.store(5);
  g_driver.card_table[0].block_error.reset(1);
  Tick();
  EXPECT_TRUE(bridge().Calls().empty());
  EXPECT_EQ(g_driver.card_table[0].block_error.load(), 1);
}

TEST_F(TimersTest, AdcTickReadsOneWordPerConverterPositionThenSupervises) {
  struct Case {
    uint8_t lines;
    uint32_t words;
  };
  for (const Case& c : {Case{4, 8}, Case{8, 8}, Case{16, 16}, Case{12, 12}, Case{99, 16}}) {
    SCOPED_TRACE(::testing::Message() << int(c.lines) << " lines");
    bridge().Install(1);
    PlaceCard(0, c.lines, 0xFF);
    std::memset(g_driver.card_table[0].adc_words_late, 0, 64);
    for (uint32_t k = 0; k < 16; ++k) bridge().Card(0).adc[k][3] = static_cast<uint8_t>(0x40 + k);
    cardcore::AdcTimerTick(3, 0, 0, 0, 0);
    std::vector<PciCall> expected = {Write(0, 0x1001, 0)};
    for (uint32_t k = 0; k < c.words; ++k) expected.push_back(Read(0, 18, 0x1000, 4));
    expected.push_back(CallOut("SuperviseTickDual", 0));
    EXPECT_EQ(bridge().Calls(), expected);
    for (uint32_t k = 0; k < 16; ++k) {
      const uint32_t want = c.words == 8 ? 0x40 + k % 8 : (k < c.words ? 0x40 + k : 0);
      EXPECT_EQ(g_driver.card_table[0].adc_words_late[4 * k + 3], want) << "word " << k;
    }
  }
}

TEST_F(TimersTest, DualReadingModeWithOneOlderCardSupervisesFromTheAdcTimer) {
  bridge().Install(1);
  g_driver.USED_card = 1;
  g_driver.config.line_type = 2;
  PlaceCard(0, 4, 0x25);
  for (int block = 1; block <= 3; ++block) {
    cardcore::kCardInterrupt[0]();
    // Each interrupt arms one timer, which reads the late words and supervises.
    ASSERT_TRUE(WaitFor([&] { return bridge().CountCallOuts("SuperviseTickDual", 0) == static_cast<uint32_t>(block); }))
        << "block " << block;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(40));  // no extra timer fires
  EXPECT_EQ(bridge().CountCallOuts("SuperviseTickDual", 0), 3u);
  EXPECT_EQ(bridge().CountCallOuts("SuperviseTickSingle", 0), 0u);
  EXPECT_EQ(bridge().CountCallOuts("DataProcCard", 0), 3u);
  // The late reading of the last block: rewind, then 8 words.
  const std::vector<PciCall> calls = bridge().Calls();
  size_t rewinds = 0;
  for (const PciCall& c : calls) rewinds += c == Write(0, 0x1001, 0);
  EXPECT_EQ(rewinds, 6u) << "one per block and one per timer";
}

// The last block before the stop arms an ADC tick due 10 ms later. The stop
// returns only once that tick has run, so nothing touches the card or its
// lines after it (a new session may already be numbering them).
TEST_F(TimersTest, StopReturnsOnlyAfterThePendingAdcTickRan) {
  bridge().Install(1);
  g_driver.USED_card = 1;
  g_driver.config.line_type = 2;
  PlaceCard(0, 4, 0x25);
  for (int stop = 0; stop < 3; ++stop) {
    SCOPED_TRACE(::testing::Message() << "stop " << stop);
    bridge().ClearCalls();
    cardcore::kCardInterrupt[0]();
    cardcore::UnhookCardInterrupts();
    EXPECT_EQ(bridge().CountCallOuts("SuperviseTickDual", 0), 1u) << "the pending tick had not run";
    const size_t calls = bridge().Calls().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(bridge().Calls().size(), calls) << "the card was used after the stop";
  }
}

TEST_F(TimersTest, DualReadingModeNeedsASingleCard) {
  struct Case {
    uint32_t cards;
    uint8_t line_type;
  };
  for (const Case& c : {Case{2, 2}, Case{1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.cards << " cards, line_type " << int(c.line_type));
    bridge().Install(c.cards);
    g_driver.USED_card = c.cards;
    g_driver.config.line_type = c.line_type;
    for (uint32_t k = 0; k < c.cards; ++k) PlaceCard(k, 8, 0x23);
    for (int block = 0; block < 3; ++block) {
      for (uint32_t k = 0; k < c.cards; ++k) cardcore::kCardInterrupt[k]();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    for (uint32_t k = 0; k < c.cards; ++k) {
      EXPECT_EQ(bridge().CountCallOuts("SuperviseTickSingle", k), 3u);
      EXPECT_EQ(bridge().CountCallOuts("SuperviseTickDual", k), 0u);
    }
  }
}

TEST_F(TimersTest, WatchdogTimerRunsUntilClosed) {
  bridge().Install(1);
  g_driver.USED_card = 1;
  PlaceCard(0, 16, 0x63);  // never delivers: restarted at every tick
  ASSERT_EQ(cardcore::OpenWatchdogTimer(), 1);
  EXPECT_NE(g_driver.watchdog_timer, 0u);
  ASSERT_TRUE(WaitFor([&] { return bridge().CallsOf(PciCall::kControl).size() >= 4; }));
  cardcore::CloseTimers();
  EXPECT_EQ(g_driver.watchdog_timer, 0u);
  const size_t after = bridge().CallsOf(PciCall::kControl).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  EXPECT_EQ(bridge().CallsOf(PciCall::kControl).size(), after);
  cardcore::CloseTimers();  // nothing left to kill
}

TEST_F(TimersTest, CountPerUsIsTheCounterRateInMicroseconds) {
  g_driver.CountPerUs = 0;
  cardcore::MeasureCountPerUs();
  EXPECT_FLOAT_EQ(g_driver.CountPerUs, 1000.0f);
  EXPECT_EQ(console_.Text(), "\nCountPerUs=1000.000000");
}

// A counter that advances by a fixed step per reading.
int64_t g_counter = 0;
int64_t g_step = 0;
int64_t StepCounter() {
  const int64_t now = g_counter;
  g_counter += g_step;
  return now;
}

TEST_F(TimersTest, WaitMicrosecondsCountsTheLow32BitsAcrossAWrap) {
  struct Case {
    int64_t start;
    int64_t step;  // counter ticks per reading (ns)
    uint32_t us;
    uint32_t readings;
  };
  const Case cases[] = {
      {0, 100, 0, 2},                       // first comparison
      {5'000'000'000, 100, 3, 31},          // 3000 ticks: start reading + 30 more
      {0x1FFFFFF00, 100, 3, 31},            // the low 32 bits wrap after the third reading
      {0x2FFFFFFFF, 999, 1, 3},             // 999 ns is not yet a microsecond
      {0xFFFFFFF0, 1'000'000'000, 4'000'000, 5},  // 4 s, nearly the whole 32-bit range
  };
  g_driver.CountPerUs = 1000.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "start " << c.start << " step " << c.step << " us " << c.us);
    g_counter = c.start;
    g_step = c.step;
    EXPECT_EQ(cardcore::WaitMicrosecondsOn(c.us, StepCounter), c.readings);
  }
}

TEST_F(TimersTest, WaitMicrosecondsWaitsAtLeastTheRequestedTime) {
  cardcore::MeasureCountPerUs();
  const int64_t before = plat::QueryPerformanceCounter();
  cardcore::WaitMicroseconds(300);
  EXPECT_GE(plat::QueryPerformanceCounter() - before, 300'000);
}

}  // namespace
}  // namespace pcitest
