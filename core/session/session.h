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

namespace cardcore {

// Computes total_channels and every card's start_ch; prints one line per card.
void NumberChannels();

// Start values of every channel in use (0 .. total_channels - 1).
void InitChannelTable();
// Starts the opened cards of one bus; the arguments have no effect. Always 1.
int StartPciSession(int first, int second);
int StartUsbSession(int first, int second);
// Stops the running session of one bus. Always 1.
int StopPciSession();
int StopUsbSession();

}  // namespace cardcore
