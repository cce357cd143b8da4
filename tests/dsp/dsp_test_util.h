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

// Every channel: DTMF and FSK state at their start values, block length 120,
// line off-hook (hook_history 0), cid_rcv_mode 0.
inline void ResetDetectors() {
  auto& d = cardcore::g_driver;
  d.config.cid_rcv_mode = 0;
  for (uint32_t ch = 0; ch < cardcore::kMaxChannels; ++ch) {
    cardcore::ResetChannel(ch);
    d.channel_table[ch].hook_history.store(0);
  }
}

}  // namespace dsptest
