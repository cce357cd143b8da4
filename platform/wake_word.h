// WakeWord: a 32-bit counter that one thread sleeps on, with a time limit,
// and others bump to wake it, without a lock on either side.
//
// The bumping side is one atomic add and one futex wake call: it never
// blocks, allocates or takes a lock, so a real-time thread may use it. The
// sleeping side passes the value it last saw; it returns at once when the
// counter has moved on since, otherwise when it is bumped or the time is up
// (whichever comes first; spurious returns are possible). What the sleeper
// then looks at must be published with its own release/acquire pair (the
// counter's acquire load pairs with Bump's release add for data written
// before the bump).
#pragma once

#include <atomic>
#include <cstdint>

namespace plat {

class WakeWord {
 public:
  WakeWord() = default;
  WakeWord(const WakeWord&) = delete;
  WakeWord& operator=(const WakeWord&) = delete;

  uint32_t load() const noexcept { return v_.load(std::memory_order_acquire); }
  // Moves the counter on and wakes the sleeper, if any.
  void Bump() noexcept;
  // Sleeps while the counter is still `seen`, up to timeout_ms.
  void Wait(uint32_t seen, uint32_t timeout_ms) const noexcept;

 private:
  std::atomic<uint32_t> v_{0};
};

}  // namespace plat
