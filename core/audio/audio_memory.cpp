#include "core/audio/audio_memory.h"

#include <cstdlib>

namespace cardcore {

AudioFaults g_audio_faults;

void* AudioAlloc(size_t bytes) {
  const int left = g_audio_faults.allocations_before_failure.load();
  if (left == 0) {
    g_audio_faults.allocations_before_failure.store(-1);
    return nullptr;
  }
  if (left > 0) g_audio_faults.allocations_before_failure.store(left - 1);
  return std::calloc(1, bytes);
}

void AudioFree(void* p) { std::free(p); }

}  // namespace cardcore
