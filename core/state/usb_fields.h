// USB transport fields of the card record.
//
// Threads: usb_record, usb_identified and adc_pos are written by the bridge
// library's thread (interrupt routines); the reader thread reads
// usb_identified; the application thread clears usb_identified and adc_pos
// when it opens the card for a new session, before its routine is registered.
// The block being read is the reader's own (core/usb/usb_block.h), outside
// the card record.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/relaxed.h"

namespace cardcore {

inline constexpr uint32_t kUsbIdClosed = 0x80000000u;
inline constexpr uint32_t kUsbIdTaken = 0x40000000u;

struct UsbCardFields {
  uint8_t usb_record[8] = {};              // the card's last interrupt record
  plat::Relaxed<uint8_t> usb_identified;   // 1 once the identification record was accepted
  // Hand-over of the identification between the library's thread and the
  // session start, which both write it, by compare-and-swap only: 0 = open,
  // kUsbIdClosed = the channels were numbered without it, else kUsbIdTaken
  // with the type code (bits 8..15) and the line count (bits 0..7).
  std::atomic<uint32_t> usb_id_gate{0};
  plat::Relaxed<uint8_t> adc_pos;          // staging column of the next reading record, 0..15
};

}  // namespace cardcore
