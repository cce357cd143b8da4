// Performance counter and Sleep.
#pragma once

#include <cstdint>

namespace plat {

// Monotonic clock in nanoseconds; the counter frequency is therefore 1e9.
int64_t QueryPerformanceCounter();
inline constexpr int64_t QueryPerformanceFrequency() { return 1000000000; }

// Suspends the calling thread for at least `ms` milliseconds.
void Sleep(uint32_t ms);

}  // namespace plat
