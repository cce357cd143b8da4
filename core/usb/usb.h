// USB transport: device open, start and close; interrupt records; reader thread.
//
// Threads: open/start/close and the reader's start/stop on the application
// thread; UsbInterruptRoutine k and HandleUsbRecord on the bridge library's
// thread; PollUsbDevices on the reader thread.
#pragma once

#include <cstdint>

#include "platform/bridge/ch375.h"

namespace cardcore {

int OpenUsbDevices();
void start_372m();
void CloseUsbDevices();

extern const CH375_INT_ROUTINE kUsbInterruptRoutine[8];
void HandleUsbRecord(uint32_t card);
void PollUsbDevices();

// The reader thread (UsbCommThread): started at the end of the USB session
// start; stopped (and joined) by the USB session stop, so that nothing is left
// running after EndCard. false when the thread could not be created.
bool StartUsbCommThread();
void StopUsbCommThread();

}  // namespace cardcore
