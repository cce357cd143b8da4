// Shared fixtures of the detector tests: console capture and driver inputs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/dsp/dtmf.h"
#include "core/dsp/fsk.h"
#include "core/session/driver_state.h"
#include "platform/console.h"

namespace dsptest {

// Collects console output while alive.
class ConsoleCapture {
 public:
  ConsoleCapture() { plat::SetConsoleSink(&Sink, this); }
  ~ConsoleCapture() { plat::SetConsoleSink(nullptr, nullptr); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  const std::string& text() const { return text_; }

 private:
  static void Sink(const char* bytes, size_t n, void* ctx) {
    static_cast<ConsoleCapture*>(ctx)->text_.append(bytes, n);
  }
  std::string text_;
};

// Every channel: DTMF and FSK state at their start values, block length 120,
// line off-hook (hook_history 0), cid_rcv_mode 0.
inline void ResetDetectors() {
  auto& d = cardcore::g_driver;
  d.config.cid_rcv_mode = 0;
  for (uint32_t ch = 0; ch < cardcore::kMaxChannels; ++ch) {
    d.channel_table[ch].dtmf_block_len = 120;
    d.channel_table[ch].hook_history = 0;
    cardcore::DtmfInit(&d.dtmf_state[ch]);
    cardcore::FskReset(ch);
  }
}

}  // namespace dsptest
