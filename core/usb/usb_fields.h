// USB transport fields of the card record.
//
// Threads: usb_record, usb_identified and adc_pos are written by the bridge
// library's thread (interrupt routines); the reader thread reads usb_identified.
#pragma once

#include <cstdint>

#include "platform/relaxed.h"

namespace cardcore {

struct UsbCardFields {
  uint8_t usb_record[8] = {};              // the card's last interrupt record
  plat::Relaxed<uint8_t> usb_identified;   // 1 once the identification record was accepted
  uint8_t adc_pos = 0;                     // staging column of the next reading record, 0..15
};

}  // namespace cardcore
