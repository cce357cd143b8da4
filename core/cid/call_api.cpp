// Application calls of caller-ID and call events.
//
// Threads: any application thread while the cards run.
#include <atomic>

#include "cardcore/cardcore.h"
#include "core/cid/caller_id.h"
#include "core/state/driver_state.h"

namespace cardcore {
std::atomic<uint32_t> g_call_events_on{0};
}  // namespace cardcore

extern "C" void SetCallEvents(uint32_t on) {
  cardcore::g_call_events_on.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
}

extern "C" int GetCallerId(uint32_t channel, CallerId* out) {
  if (out == nullptr) return 0;
  *out = CallerId{};
  if (channel >= cardcore::kMaxChannels || channel >= cardcore::g_driver.total_channels) return 0;
  uint8_t bytes[cardcore::kCallerIdCapacity];
  const uint32_t n = GetCallerIdBytes(channel, bytes, sizeof(bytes));
  return ParseCallerId(bytes, n, out);
}

extern "C" int GetLastCall(uint32_t channel, CallSummary* out) {
  if (out != nullptr) *out = CallSummary{};
  // No finished call is recorded yet.
  return 0;
}
