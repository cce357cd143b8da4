// The calls the USB transport makes into other subsystems, and its pauses.
//
// The transport calls them through this table so that its tests can observe
// the calls (and skip the real pauses); the defaults are the real functions.
// Threads: measure_block on the bridge library's thread; process_card,
// reset_dtmf and reset_cid on the reader thread; sleep on the application
// thread (open and start). Replace entries only while no USB thread runs.
#pragma once

#include <cstdint>

namespace cardcore {

struct UsbCallouts {
  void (*measure_block)(uint32_t card);    // MeasureUsbBlock
  void (*process_card)(uint32_t card);     // DataProcCard
  void (*reset_dtmf)(uint32_t channel);    // ResetDtmfReceive
  void (*reset_cid)(uint32_t channel);     // ResetCidReceive
  void (*sleep)(uint32_t ms);              // plat::Sleep
};

extern UsbCallouts g_usb_callouts;
// The real functions, for restoring the table.
UsbCallouts DefaultUsbCallouts();

}  // namespace cardcore
