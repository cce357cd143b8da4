// USB transport: device open, start and close; interrupt records; reader thread.
//
// Threads: open/start/close and the reader's start/stop on the application
// thread; UsbInterruptRoutine k and HandleUsbRecord on the bridge library's
// thread; PollUsbDevices on the reader thread. Shared without a lock: the
// library's thread writes usb_record, adc_staging, adc_pos and (once per
// session) channel_count and type_code, which the reader reads (relaxed
// atomics); the reader alone writes input_frames and its receive buffer.
#pragma once

#include <cstdint>

#include "platform/bridge/ch375.h"

namespace cardcore {

int OpenUsbDevices();
void start_372m();
void CloseUsbDevices();

// UsbInterruptRoutine 0..7: routine k copies the first 8 bytes of the
// interrupt data into card k's usb_record and calls HandleUsbRecord(k).
// Devices 8..15 have no routine, are never identified and have no lines.
extern const CH375_INT_ROUTINE kUsbInterruptRoutine[8];
// The card's usb_record: the first record starting with 'C' or 'E' identifies
// the card (channel_count, type_code); later records are line readings staged
// in adc_staging at column adc_pos; every 16th position calls MeasureUsbBlock.
// While the session runs (see SetUsbSessionRunning) a card that has not been
// identified stays without lines; before it runs nothing is measured.
void HandleUsbRecord(uint32_t card);
// One pass over the cards: reads each complete block, decodes it into
// input_frames, runs DataProcCard and a countdown step of all channels.
void PollUsbDevices();

// The reader thread (UsbCommThread: every 5 ms one PollUsbDevices): started at
// the end of the USB session start; stopped and joined by the USB session
// stop (call it before CloseUsbDevices), so that nothing is left running after
// EndCard and a later session can start its own. Starting while it runs does
// nothing. false when the thread could not be created.
// Starting the reader also marks the session as running, stopping it clears
// the mark.
bool StartUsbCommThread();
void StopUsbCommThread();
// Ends the identification window of every card (the session start, before
// it numbers the channels): a card identified by then keeps its lines, one
// whose record comes later stays without lines until the next session.
void CloseUsbIdentification();
// The running mark alone (the reader's start and stop set it; tests too).
void SetUsbSessionRunning(bool running);

}  // namespace cardcore
