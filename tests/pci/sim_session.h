// A PCI session on the simulated bridge library, for the integration tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cardcore/cardcore.h"
#include "core/pci/pci.h"
#include "core/state/driver_state.h"
#include "support/sim_env.h"

namespace pcitest {

// Starts a session on the scenario tests/pci/data/<scenario> and stops it at
// the end. Each scenario's clock starts at the first device open of the
// process, so each scenario has a test executable of its own.
class PciSimSession : public ::testing::Test {
 protected:
  void StartSession(const char* scenario, uint32_t cards) {
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    testsupport::UseSimulator(std::string(CARDCORE_SOURCE_DIR "/tests/pci/data/") + scenario);
    ASSERT_EQ(BeginCard(0, 0), 1);
    started_ = true;
    ASSERT_EQ(cardcore::g_driver.USED_card, cards) << cardcore::g_driver.error_text;
  }
  void StopSession() {
    if (started_) EndCard();
    started_ = false;
  }
  void TearDown() override {
    StopSession();
    cardcore::g_pci_callouts = cardcore::DefaultPciCallOuts();
  }

 private:
  bool started_ = false;
};

}  // namespace pcitest
