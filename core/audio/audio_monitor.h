// Audio monitor: plays the selected line, a record file, or silence through
// the sound device, one 20 ms frame for every filled input buffer.
//
// Threads: OnAudioThreadStart and StopAudioMonitor run on the application
// thread (inside BeginCard and EndCard). The work is done by CompressThread
// (input buffers -> frames) and DecompressThread (frames -> output device).
#pragma once

#include <cstdint>

namespace cardcore {

inline constexpr uint32_t kAudioBuffers = 10;         // input buffers, frames and output buffers
inline constexpr uint32_t kAudioBufferBytes = 640;    // 160 stereo pairs = 20 ms
inline constexpr uint32_t kAudioPairs = 160;
inline constexpr uint32_t kFrameReadyMessage = 0x401;  // WM_USER + 1

// 1 when the threads run and both devices are open and the input started;
// 0 with error_text set otherwise (what was made stays until the stop).
int OnAudioThreadStart();
// Ends both threads, closes the devices and releases everything; does
// nothing when no monitor runs.
void StopAudioMonitor();

}  // namespace cardcore
