// Monitor dump thread: prints each 136-byte tap packet that reaches its buffer.
//
// Threads: StartMonitorDump runs on the tool's main thread, before BeginCard.
// The dump thread waits on the event and prints the buffer after each signal;
// it is never stopped and ends with the process. The producer (a channel's
// monitor tap, on the card's pipeline thread) copies a packet into the buffer
// under the channel's record_lock and then signals the event; the dump thread
// copies the buffer as soon as it wakes, under the same lock when the channel
// was connected with ConnectMonitorDump. Signals that arrive while it prints
// merge into one more dump.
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
// A tap connected this way races with the dump thread if packets come faster
// than they are printed; ConnectMonitorDump does not.
uint8_t* MonitorDumpBuffer();
void* MonitorDumpEvent();

// Connects the channel's tap to the dump (application thread, while the
// session runs); 1 on success, 0 for a channel not in use. The dump thread
// then reads each packet under the channel's record_lock, so a packet is never
// read while the next one is being written. One channel at a time: connecting
// another one disconnects the first. DisconnectMonitorTap(channel) ends it.
int ConnectMonitorDump(uint32_t channel);

// One dump as it is printed: the header line and the 136 bytes as "%4x" fields.
// Returns the text length; out holds it zero-terminated (600 bytes hold it all).
size_t FormatMonitorDump(const uint8_t* packet, char* out, size_t room);

}  // namespace tools
