// Shared fixtures of the detector tests: console capture and driver inputs.
#pragma once

#include <gtest/gtest.h>

#include "core/dsp/dtmf.h"
#include "core/dsp/fsk.h"
#include "core/session/session.h"
#include "core/state/driver_state.h"
#include "support/console_capture.h"

namespace dsptest {

using testsupport::ConsoleCapture;

// One channel: DTMF and FSK state at their start values, block length 120,
// line off-hook (hook_history 0); cid_rcv_mode 0. Loops that start over
// many times on one channel reset just that one (all 256 cost 256 times more).
inline void ResetDetector(uint32_t ch) {
  cardcore::g_driver.config.cid_rcv_mode = 0;
  cardcore::ResetChannel(ch);
  cardcore::g_driver.channel_table[ch].hook_history.store(0);
}

// Every channel, as ResetDetector.
inline void ResetDetectors() {
  for (uint32_t ch = 0; ch < cardcore::kMaxChannels; ++ch) ResetDetector(ch);
}

}  // namespace dsptest
