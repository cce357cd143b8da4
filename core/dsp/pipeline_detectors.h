// The detector entry points the pipeline calls for every channel and frame.
//
// They default to the DTMF detector and the FSK decoder. A test may point them
// at scripted stand-ins (before it starts calling DataProcCard) to drive the
// digit and caller-ID collection rules with exact results.
#pragma once

#include <cstdint>

namespace cardcore {

struct PipelineDetectors {
  uint8_t (*dtmf)(int16_t channel, const int16_t* samples, int16_t count);
  uint8_t (*fsk)(int16_t channel, const int16_t* samples, int16_t count, uint8_t* out);
};

extern PipelineDetectors g_pipeline_detectors;

}  // namespace cardcore
