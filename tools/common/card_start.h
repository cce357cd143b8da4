// Start-up shared by the console tools: the monitor dump thread, BeginCard and
// the start-up report, then a blank screen for the tool's own instructions.
//
// Thread: the tool's main thread, once, before anything else.
#pragma once

namespace tools {

// Starts the dump thread and the cards. On failure prints the error text and
// the channel count, waits for a key and returns false (the tool then ends
// with 0); on success prints the card and channel counts, pauses 100 ms and
// scrolls the start-up text off the screen.
bool StartCards();

}  // namespace tools
