// Audio monitor fields of the driver state.
//
// Threads: audio_context and audio_started belong to the application thread
// (start and stop). playback_handle is handed over by atomic exchange: the
// application places a file (PlayRecordFile) or asks for the end of playback
// (StopRecordPlayback); CompressThread takes the file out while it reads a
// record and alone closes a file it took. playback_decoder is set by the
// session start and used by CompressThread only; playback_agc is
// CompressThread's. The two frame counters are written by the monitor's
// threads and may be read by anyone.
#pragma once

#include <cstdint>

#include "core/state/dsp_fields.h"
#include "core/record/record_format.h"
#include "platform/files.h"
#include "platform/contended.h"
#include "platform/relaxed.h"

namespace cardcore {

struct AudioMonitorContext;

// playback_handle while StopRecordPlayback's request waits to be seen.
inline constexpr plat::FileHandle kPlaybackStopRequest = -2;

struct AudioDriverFields {
  AudioMonitorContext* audio_context = nullptr;   // owned by the monitor from start to stop
  uint32_t audio_started = 0;                     // set by OnAudioThreadStart
  plat::Contended<plat::FileHandle> playback_handle{plat::kInvalidFile};
  FrameDecoder* playback_decoder = nullptr;       // record frame decoder for playback; owned, replaced by DataProcInitial
  AgcState playback_agc;
  plat::Relaxed<uint32_t> audio_frames_made;      // frames CompressThread queued for output
  plat::Relaxed<uint32_t> audio_frames_played;    // frames DecompressThread wrote to the device
};

}  // namespace cardcore
