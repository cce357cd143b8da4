// Monitor dump thread: prints each 136-byte tap packet that reaches its buffer.
//
// Threads: StartMonitorDump runs on the tool's main thread, before BeginCard.
// The dump thread waits on the event and prints the buffer after each signal;
// it is never stopped and ends with the process. The producer (a channel's
// monitor tap, on the card's pipeline thread) copies a packet into the buffer
// and then signals the event; the dump thread takes a copy of the buffer as
// soon as it wakes. Signals that arrive while it prints merge into one more dump.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tools {

inline constexpr uint32_t kMonitorPacketSize = 136;   // four 34-byte record frames

// Creates the event and the dump thread (the thread runs until the process ends).
void StartMonitorDump();
// Where a tap must put its packets, and the event it must signal, for them to
// be printed: ConnectMonitorTap(channel, MonitorDumpBuffer(), MonitorDumpEvent()).
// The event is a plat::Event (auto-reset), like those CreateCardEvent makes.
uint8_t* MonitorDumpBuffer();
void* MonitorDumpEvent();

// One dump as it is printed: the header line and the 136 bytes as "%4x" fields.
// Returns the text length; out holds it zero-terminated (600 bytes hold it all).
size_t FormatMonitorDump(const uint8_t* packet, char* out, size_t room);

}  // namespace tools
