// Events and critical sections, as the driver's threads use them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// An event object: auto-reset (a successful wait clears it; one Set releases
// one waiter) or manual-reset (stays set until Reset; releases every waiter).
class Event {
 public:
  explicit Event(bool manual_reset = false, bool initially_set = false)
      : manual_(manual_reset), set_(initially_set) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Waits up to timeout_ms (kInfinite: no limit); true when the event was set.
  bool Wait(uint32_t timeout_ms = kInfinite);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  const bool manual_;
  bool set_;
};

// A critical section is a plain mutex here.
using CriticalSection = std::mutex;

}  // namespace plat
