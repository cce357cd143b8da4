// Gain control of the monitor path and of record-file playback.
// Single precision, every stored value rounded to float as it is stored.
#pragma once

#include <cstdint>

#include "core/state/dsp_fields.h"

namespace cardcore {

// One pass over `count` samples in place, carrying the state from call to call.
void AgcProcess(AgcState* state, int16_t* samples, uint32_t count);

}  // namespace cardcore
