// Memory and threads of the audio monitor, with failure injection for tests.
//
// The monitor's long-lived blocks (context, input and output buffers) come
// from AudioAlloc, zero-filled. Tests make the start fail on purpose through
// g_audio_faults; normal runs never set it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/relaxed.h"

namespace cardcore {

struct AudioFaults {
  // AudioAlloc calls still to succeed before one fails; negative: never fail.
  plat::Relaxed<int> allocations_before_failure{-1};
  // 1: creating CompressThread fails; 2: creating DecompressThread fails.
  plat::Relaxed<uint32_t> failing_threads{0};
};
extern AudioFaults g_audio_faults;

void* AudioAlloc(size_t bytes);
void AudioFree(void* p);

}  // namespace cardcore
