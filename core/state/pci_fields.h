// PCI transport fields of the card record and the driver state. The raw
// block buffer is the transport's own (core/pci/pci.h), outside the card
// record, so a USB card's record carries none of it.
//
// Threads: the block fields are written by the card's interrupt routine (the
// bridge library's thread); block_count is also read by the watchdog on the
// timer thread; block_error has both as writers (the routine sets it, the
// watchdog clears it), so it changes by compare-and-swap only; adc_words_late
// and watchdog_mark belong to the timer thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/contended.h"
#include "platform/relaxed.h"

namespace cardcore {

struct PciCardFields {
  uint8_t adc_words[16 * 4] = {};       // older family: ADC word k at bytes 4k..4k+3
  uint32_t adc_group = 0;               // newer family: 5-byte staging group of the next block, 0..2
  uint8_t block_trailer[8] = {};        // newer 4/8-line: trailer of the last block
  uint8_t status_bytes[80] = {};        // newer 16-line: 5 x 16 status bytes of the last block
  uint8_t sync_flags[2] = {};           // newer 16-line: framing summary of the last block
  plat::Relaxed<uint32_t> block_count;  // blocks serviced since program start
  // 1 = a badly framed block since the last restart. The routine sets it;
  // the watchdog, after restarting the card, clears the flag it saw. A bad
  // block met while the restart runs sets the same value and goes with that
  // restart, as a clear after the restart always did.
  plat::Contended<uint8_t> block_error;
  uint8_t adc_words_late[16 * 4] = {};  // ADC words read 10 ms after the interrupt
  uint32_t watchdog_mark = 0;           // block_count at the previous watchdog tick
};

struct PciDriverFields {
  std::atomic<uint32_t> intcnt{0};      // blocks serviced, all PCI cards together
  uint32_t watchdog_timer = 0;          // watchdog timer identifier, 0 = none
  float CountPerUs = 0.0f;              // performance-counter ticks per microsecond
};

}  // namespace cardcore
