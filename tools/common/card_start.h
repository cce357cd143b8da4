// Start-up and ending shared by the console tools: the monitor dump thread,
// BeginCard and the start-up report, then a blank screen for the tool's own
// instructions; at the end the reports on standard error and the exit status.
//
// Thread: the tool's main thread.
#pragma once

#include <cstdint>
#include <string>

namespace tools {

// Starts the dump thread and the cards. On failure prints the error text and
// the channel count, waits for a key and returns false; on success prints the
// card and channel counts, pauses 100 ms and scrolls the start-up text off
// the screen. What the start left unsaid on the screen (no card on either
// bus and why, cards left without lines) is kept for FinishTool.
bool StartCards();

// True when the session runs the channel (a card gave it a line).
bool LineRuns(uint32_t channel);

// Keeps a note for every card whose line voltages linevolt cannot show.
void DeferVoltageDisplayNotes();

// The path made absolute against the current folder ("./x" -> "/cwd/x").
std::string AbsolutePath(const std::string& path);

// The canonical path of an existing file (links and ".." resolved); the path
// itself when it cannot be resolved.
std::string RealPath(const std::string& path);

// Ends the screen output, prints the kept reports on standard error and
// returns `status` for main to return.
int FinishTool(int status);

}  // namespace tools
