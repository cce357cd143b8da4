// Multimedia timers: periodic and one-shot, all served by one timer thread.
//
// Callbacks run on that thread, one at a time, and must not block for long.
// TimeKillEvent returns only when the timer's callback is not running (unless
// it is called from the callback itself), so the caller may release what the
// callback uses right after it returns.
#pragma once

#include <cstdint>

namespace plat {

// The five arguments of a multimedia-timer callback.
using TimerCallback = void (*)(uint32_t timer_id, uint32_t msg, uintptr_t user, uintptr_t dw1, uintptr_t dw2);

inline constexpr uint32_t TIME_ONESHOT = 0;
inline constexpr uint32_t TIME_PERIODIC = 1;

// Timers that may exist at once (a fixed table, so starting one never allocates).
inline constexpr uint32_t kMaxTimers = 64;

// Starts a timer; returns its identifier, or 0 when it cannot be created
// (also when kMaxTimers timers exist).
// A one-shot timer fires once after delay_ms and then ends by itself.
uint32_t TimeSetEvent(uint32_t delay_ms, uint32_t resolution_ms, TimerCallback cb, uintptr_t user,
                      uint32_t kind);
// Cancels a timer; 1 when it existed, 0 otherwise.
int TimeKillEvent(uint32_t timer_id);

}  // namespace plat
