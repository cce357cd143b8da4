// The application's choice of what the audio monitor plays.
// Called on any application thread; CompressThread reads the choice per frame.
#include <atomic>

#include "cardcore/cardcore.h"
#include "core/state/dsp_fields.h"
#include "core/state/driver_state.h"
#include "platform/files.h"

using cardcore::g_driver;

extern "C" {

int SetAudioMonitorChannel(uint32_t channel) {
  if (channel != cardcore::kNoMonitorChannel && (channel >= g_driver.total_channels.load() || channel >= cardcore::kMaxChannels)) {
    return 0;
  }
  g_driver.audio_monitor_channel.store(channel);
  return 1;
}

int PlayRecordFile(const char* path) {
  if (path == nullptr) return 0;
  // Only a regular file: a FIFO or device could leave CompressThread waiting
  // in a read, and the session stop waiting for CompressThread. errno tells
  // the caller why a file was not taken (ENOTSUP for a FIFO or device).
  const plat::FileHandle fh = plat::OpenFileForRead(path);
  if (fh == plat::kInvalidFile) return 0;
  // An earlier file still in the slot has not been taken by CompressThread, so it is ours to close.
  const plat::FileHandle old = g_driver.playback_handle.exchange(fh, std::memory_order_acq_rel);
  if (old >= 0) plat::CloseFile(old);
  return 1;
}

void StopRecordPlayback(void) {
  // A file that CompressThread holds right now is closed by it when it sees the request.
  const plat::FileHandle old = g_driver.playback_handle.exchange(cardcore::kPlaybackStopRequest,
                                                                        std::memory_order_acq_rel);
  if (old >= 0) plat::CloseFile(old);
}

}  // extern "C"
