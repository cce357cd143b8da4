// Audio monitor fields of the driver state.
#pragma once

#include <gsm.h>

#include <cstdint>

#include "core/dsp/dsp_fields.h"
#include "platform/files.h"
#include "platform/relaxed.h"

namespace cardcore {

struct AudioMonitorContext;

struct AudioDriverFields {
  AudioMonitorContext* audio_context = nullptr;   // owned by the monitor from start to stop
  uint32_t audio_started = 0;                     // set by OnAudioThreadStart
  plat::Relaxed<plat::FileHandle> playback_handle{plat::kInvalidFile};
  gsm playback_decoder = nullptr;                 // GSM 06.10 decoder for playback
  AgcState playback_agc;
};

}  // namespace cardcore
