// Shared set-up of the PCI unit tests: the bridge double installed, the card
// table and counters back at their program-start values, console captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "core/pci/pci.h"
#include "core/state/driver_state.h"
#include "support/pci_double.h"

namespace pcitest {

inline void ResetPciState() {
  using cardcore::g_driver;
  for (cardcore::CardRecord& c : g_driver.card_table) {
    c.channel_count.store(0);
    c.type_code.store(0);
    c.start_ch.store(0);
    c.io_base = 0;
    c.mem_base = 0;
    c.block_count.store(0);
    c.block_error.reset(0);
    c.watchdog_mark = 0;
    c.adc_group = 0;
    std::memset(c.input_frames, 0, sizeof c.input_frames);
    std::memset(c.adc_staging, 0, sizeof c.adc_staging);
    std::memset(c.adc_words, 0, sizeof c.adc_words);
    std::memset(c.adc_words_late, 0, sizeof c.adc_words_late);
    std::memset(c.block_trailer, 0, sizeof c.block_trailer);
    std::memset(c.status_bytes, 0, sizeof c.status_bytes);
    std::memset(c.sync_flags, 0, sizeof c.sync_flags);
  }
  g_driver.intcnt = 0;
  g_driver.USED_card = 0;
  g_driver.watchdog_timer = 0;
  g_driver.config.line_type = 1;
  g_driver.error_text[0] = 0;
}

// Puts card k of the double into the card table as discovery would.
inline void PlaceCard(uint32_t k, uint8_t lines, uint8_t type) {
  cardcore::CardRecord& c = cardcore::g_driver.card_table[k];
  c.channel_count.store(lines);
  c.type_code.store(type);
  c.io_base = PciDouble::Get().Card(k).io_base;
}

class PciTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key wait of a failed load must never block a test run.
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    ResetPciState();
    PciDouble::Get().Install(0);
    PciDouble::Get().RecordCallOuts();
  }
  void TearDown() override {
    cardcore::g_pci_callouts = cardcore::DefaultPciCallOuts();
    PciDouble::Get().Uninstall();
  }
  PciDouble& bridge() { return PciDouble::Get(); }
  ConsoleCapture console_;
};

}  // namespace pcitest
