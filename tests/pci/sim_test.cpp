// PCI transport on the simulated bridge library: every card kind delivers
// each line to its channel at 50 blocks per second and the block counters agree.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cardcore/cardcore.h"
#include "core/dsp/pipeline.h"
#include "core/pci/ch365_api.h"
#include "core/pci/pci.h"
#include "core/state/driver_state.h"
#include "pci/sim_session.h"

namespace {

using cardcore::g_driver;

constexpr double kSpeed = 2.0;  // the scenario's speed factor
// Under the sanitizers the detectors run several times slower, and six cards
// at twice real time (600 blocks a second) can outrun a small machine: the
// simulator then skips the steps it missed. The rate is checked in full in
// the normal build; the sanitizer builds only check that blocks keep coming.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kMinRate = 10.0;
#else
constexpr double kMinRate = 35.0;
#endif

struct ToneCard {
  uint8_t lines;
  uint8_t type;
  uint32_t tone_line;
};
// The cards of the scenario.
const ToneCard kToneCards[] = {{4, 0x25, 3}, {8, 0x23, 6}, {16, 0x24, 13}, {4, 0x61, 2}, {8, 0x62, 5}, {16, 0x63, 11}};

// Per card and slot: blocks whose frame is a strong 1000 Hz tone, and blocks
// with any sound at all. Written on the bridge library's thread.
std::atomic<uint32_t> g_tone_blocks[16][16];
std::atomic<uint32_t> g_loud_blocks[16][16];

// Share of a frame's energy at 1000 Hz (1 for a pure tone on the bin).
void Analyse(uint32_t card) {
  const cardcore::CardRecord& c = g_driver.card_table[card];
  const uint32_t lines = std::min<uint32_t>(c.channel_count.load(), 16);
  const double coeff = 2.0 * std::cos(2.0 * M_PI * 1000.0 / 8000.0);
  for (uint32_t slot = 0; slot < lines; ++slot) {
    double s1 = 0, s2 = 0, energy = 0;
    for (uint32_t n = 0; n < 160; ++n) {
      const double x = c.input_frames[slot][n];
      const double s = x + coeff * s1 - s2;
      s2 = s1;
      s1 = s;
      energy += x * x;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    const double mean_square = energy / 160;
    if (mean_square > 1e4) g_loud_blocks[card][slot].fetch_add(1, std::memory_order_relaxed);
    if (mean_square > 1e6 && power / (energy * 80) > 0.8) g_tone_blocks[card][slot].fetch_add(1, std::memory_order_relaxed);
  }
}

void AnalyseThenProcess(uint32_t card) {
  Analyse(card);
  cardcore::DataProcCard(card);
}

std::vector<uint32_t> Counts(uint32_t cards) {
  std::vector<uint32_t> v;
  for (uint32_t k = 0; k < cards; ++k) v.push_back(g_driver.card_table[k].block_count.load());
  return v;
}

class PciSimTest : public pcitest::PciSimSession {
 protected:
  void SetUp() override {
    for (auto& row : g_tone_blocks) for (auto& v : row) v = 0;
    for (auto& row : g_loud_blocks) for (auto& v : row) v = 0;
    cardcore::g_pci_callouts.process_card = AnalyseThenProcess;
    StartSession("pci_every_kind.toml", 6);
  }
};

TEST_F(PciSimTest, EveryCardKindDeliversEachLineToItsChannelAtFiftyBlocksPerSecond) {
  for (uint32_t k = 0; k < 6; ++k) {
    EXPECT_EQ(g_driver.card_table[k].channel_count.load(), kToneCards[k].lines) << "card " << k;
    EXPECT_EQ(g_driver.card_table[k].type_code.load(), kToneCards[k].type) << "card " << k;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // settle
  const std::vector<uint32_t> before = Counts(6);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const std::vector<uint32_t> after = Counts(6);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  // The tone line's channel carries the tone's level, every other channel is quiet.
  for (uint32_t k = 0; k < 6; ++k) {
    const cardcore::CardRecord& c = g_driver.card_table[k];
    for (uint32_t line = 0; line < kToneCards[k].lines; ++line) {
      const uint32_t ch = c.start_ch.load() + line;
      const uint16_t level = g_driver.channel_table[ch].VoiceActiveValue.load();
      if (line == kToneCards[k].tone_line) {
        EXPECT_GT(level, 2000) << "card " << k << " line " << line << " channel " << ch;
      } else {
        EXPECT_LT(level, 100) << "card " << k << " line " << line << " channel " << ch;
      }
    }
  }
  StopSession();

  for (uint32_t k = 0; k < 6; ++k) {
    const double rate = (after[k] - before[k]) / seconds / kSpeed;
    EXPECT_GT(rate, kMinRate) << "card " << k << " blocks per scenario second";
    EXPECT_LT(rate, 65.0) << "card " << k << " blocks per scenario second";
    const uint32_t blocks = g_driver.card_table[k].block_count.load();
    for (uint32_t line = 0; line < kToneCards[k].lines; ++line) {
      if (line == kToneCards[k].tone_line) {
        // All but the first blocks of the session carry the clean tone.
        EXPECT_GE(g_tone_blocks[k][line].load() + 3, blocks) << "card " << k << " line " << line;
      } else {
        EXPECT_EQ(g_loud_blocks[k][line].load(), 0u) << "card " << k << " line " << line;
      }
    }
  }
  uint64_t sum = 0;
  for (uint32_t k = 0; k < 6; ++k) sum += g_driver.card_table[k].block_count.load();
  EXPECT_EQ(g_driver.intcnt.load(), sum);
}

}  // namespace
