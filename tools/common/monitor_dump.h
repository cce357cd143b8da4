// Monitor dump thread: prints each 136-byte tap packet that reaches its buffer.
#pragma once

#include <cstdint>

namespace tools {

// Creates the event and the dump thread (the thread runs until the process ends).
void StartMonitorDump();
// Where a tap must put its packets, and the event it must signal, for them to
// be printed: ConnectMonitorTap(channel, MonitorDumpBuffer(), MonitorDumpEvent()).
uint8_t* MonitorDumpBuffer();
void* MonitorDumpEvent();

}  // namespace tools
