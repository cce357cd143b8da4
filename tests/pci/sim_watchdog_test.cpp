// PCI watchdog on the simulated bridge library: stalled cards are restarted
// and their blocks resume; badly framed blocks are flagged and cleared.
#include <chrono>
#include <thread>

#include "core/state/driver_state.h"
#include "pci/sim_session.h"

namespace {

using cardcore::g_driver;

constexpr uint32_t kCards = 3;

class PciSimWatchdogTest : public pcitest::PciSimSession {
 protected:
  void SetUp() override { StartSession("pci_faults.toml", kCards); }
};

TEST_F(PciSimWatchdogTest, WatchdogRestartsStalledCardsAndTheirBlocksResume) {
  // Sample the counters of the fault cards and find each one's longest silence.
  struct Track {
    uint32_t last = 0;
    std::chrono::steady_clock::time_point since;
    double longest_ms = 0;
    uint32_t after_longest = 0;  // blocks counted after the longest silence ended
  };
  Track tracks[kCards];
  const auto start = std::chrono::steady_clock::now();
  for (Track& t : tracks) t.since = start;
  uint32_t errors_seen = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1600)) {
    const auto now = std::chrono::steady_clock::now();
    for (uint32_t k = 0; k < kCards; ++k) {
      Track& t = tracks[k];
      const uint32_t count = g_driver.card_table[k].block_count.load();
      if (count != t.last) {
        const double silent = std::chrono::duration<double, std::milli>(now - t.since).count();
        if (silent > t.longest_ms) {
          t.longest_ms = silent;
          t.after_longest = 0;
        }
        t.after_longest += count - t.last;
        t.last = count;
        t.since = now;
      }
    }
    errors_seen += g_driver.card_table[2].block_error.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (uint32_t k : {0u, 1u}) {
    // A stall lasts until the watchdog's next-but-one tick at most.
    EXPECT_GT(tracks[k].longest_ms, 180.0) << "card " << k;
    EXPECT_LT(tracks[k].longest_ms, 700.0) << "card " << k;
    EXPECT_GT(tracks[k].after_longest, 20u) << "card " << k << " resumed";
  }
  // Badly framed blocks are flagged, then cleared by the watchdog's restart;
  // the card keeps delivering throughout.
  EXPECT_GT(errors_seen, 0u);
  EXPECT_LT(tracks[2].longest_ms, 150.0);
  EXPECT_GT(tracks[2].last, 100u);
  EXPECT_EQ(g_driver.card_table[2].block_error.load(), 0);
}

}  // namespace
