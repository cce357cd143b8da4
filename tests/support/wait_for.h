// Polling for what another thread (a reader, a timer, a card routine, the
// simulator) brings about: generous limits, for a loaded machine.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Checks `pred` every `poll_ms` until it holds (true) or `limit_ms` have
// passed (false).
template <class Pred>
bool WaitFor(Pred&& pred, int limit_ms = 10000, int poll_ms = 2) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
  return true;
}

}  // namespace testsupport
