// Application calls of caller-ID and call events.
//
// Threads: any application thread while the cards run. The current caller-ID
// and the last call are slots that line supervision publishes whole.
#include "cardcore/cardcore.h"
#include "core/cid/calls.h"
#include "core/state/driver_state.h"

namespace {

bool ChannelInUse(uint32_t channel) {
  return channel < cardcore::kMaxChannels && channel < cardcore::g_driver.total_channels.load();
}

}  // namespace

extern "C" void SetCallEvents(uint32_t on) {
  cardcore::g_call_events_on.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
}

extern "C" int GetCallerId(uint32_t channel, CallerId* out) {
  if (out == nullptr) return 0;
  *out = CallerId{};
  if (!ChannelInUse(channel)) return 0;
  const cardcore::CurrentCallerId v = cardcore::g_driver.channel_table[channel].current.Load();
  if (v.present == 0) return 0;
  *out = v.cid;
  return 1;
}

extern "C" int GetLastCall(uint32_t channel, CallSummary* out) {
  if (out == nullptr) return 0;
  *out = CallSummary{};
  if (!ChannelInUse(channel)) return 0;
  const cardcore::LastCall v = cardcore::g_driver.channel_table[channel].last.Load();
  if (v.present == 0) return 0;
  *out = v.call;
  return 1;
}

extern "C" uint32_t GetCallerIdVariants(uint32_t channel) {
  if (!ChannelInUse(channel)) return 0;
  return cardcore::g_driver.channel_table[channel].cid_variants.load();
}
