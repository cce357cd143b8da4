// Session lifecycle: BeginCard / EndCard / GetErrorText (declared in
// cardcore.h) and their steps.
//
// Thread: the application thread; BeginCard and EndCard are not to be called
// from two threads at once. The channel table is complete before any card
// interrupt, timer, reader thread or audio thread starts.
//
// Restarts: EndCard stops what the session started (on USB it also ends the
// reader thread) and then clears session_begun and active_transport,
// so the driver is idle again and the next BeginCard starts afresh on either
// bus. EndCard after a BeginCard that found no card only clears the marks.
#pragma once

#include <cstdint>

namespace cardcore {

// Computes total_channels and every card's start_ch; prints one line per card.
void NumberChannels();

// Start values of every channel in use (0 .. total_channels - 1): record
// files still open are closed, every channel is reset, no monitored channel
// and no playback.
void InitChannelTable();
// The start values a session gives one channel: line histories, counts and
// collected bytes, thresholds, the DTMF and FSK detector states. The one reset
// of a channel, used by the session start and by every test fixture. Leaves
// the record file and the codec states alone. Ignores ch above 255.
void ResetChannel(uint32_t ch);
// Starts the opened cards of one bus; the arguments have no effect. Always 1.
int StartPciSession(int first, int second);
int StartUsbSession(int first, int second);
// Stops the running session of one bus. Always 1.
int StopPciSession();
int StopUsbSession();

}  // namespace cardcore
