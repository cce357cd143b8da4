// Shared set-up of the USB transport tests.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/state/driver_state.h"
#include "support/usb_double.h"

namespace usbtest {

// Driver state as a fresh process leaves it, for the fields the transport uses.
inline void ResetUsbState() {
  auto& d = cardcore::g_driver;
  d.USED_card = 0;
  d.total_channels.store(0);
  d.error_text[0] = 0;
  for (auto& c : d.card_table) {
    std::memset(c.usb_record, 0, sizeof(c.usb_record));
    c.usb_identified.store(0);
    c.usb_id_gate = 0;
    c.adc_pos.store(0);
    c.channel_count.store(0);
    c.type_code.store(cardcore::kTypeUnknown);
    c.start_ch.store(0);
    std::memset(c.adc_staging, 0, sizeof(c.adc_staging));
    std::memset(c.input_frames, 0, sizeof(c.input_frames));
  }
  for (auto& ch : d.channel_table) ch.rx_blank_countdown.reset(0);
  for (int i = 0; i < 256; ++i) d.alaw_table[i] = ReferenceAlaw(static_cast<uint8_t>(i));
}

inline std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (auto& x : v) s += x + "\n";
  return s;
}

}  // namespace usbtest
