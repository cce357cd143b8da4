// Audio monitor: plays the selected line, a record file, or silence through
// the sound device. Start and stop run on the application thread.
#pragma once

namespace cardcore {

int OnAudioThreadStart();
void StopAudioMonitor();

}  // namespace cardcore
