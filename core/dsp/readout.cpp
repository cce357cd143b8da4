// What applications read back from the pipeline and line supervision, the
// card events and the connection of packet taps.
//
// Threads: any application thread, while the cards run.
//
// Digits and caller-ID bytes: the pipeline stores a value and then advances
// the count with release; a reader loads the count with acquire, so every
// value below the count it saw is complete.
//
// Taps: ConnectMonitorTap and DisconnectMonitorTap change a channel's tap under
// the channel's record_lock, which the pipeline holds while it hands a record
// to the tap. Once DisconnectMonitorTap returns, the pipeline no longer
// touches the destination nor signals the event: a delivery that was under
// way has finished, and every later one finds the tap disabled. The same holds
// for CloseCardEvent, which disconnects every tap that signals the event
// before it frees it.
#include <cstring>
#include <mutex>
#include <new>

#include "cardcore/cardcore.h"
#include "core/dsp/dtmf.h"
#include "core/dsp/record.h"
#include "core/state/driver_state.h"
#include "platform/sync.h"

namespace cardcore {

namespace {

template <size_t N>
uint32_t CopyCounted(const plat::Relaxed<uint8_t> (&buffer)[N], const plat::Contended<uint16_t>& counter, uint8_t* out,
                     uint32_t max) {
  if (out == nullptr) return 0;
  uint32_t n = counter.load(std::memory_order_acquire);
  if (n > N) n = N;
  if (n > max) n = max;
  for (uint32_t i = 0; i < n; ++i) out[i] = buffer[i].load();
  return n;
}

bool ChannelInUse(uint32_t channel) { return channel < kMaxChannels && channel < g_driver.total_channels.load(); }

// Caller holds the channel's record_lock.
void ClearTap(MonitorTap& tap) {
  tap.enabled.store(0);
  tap.destination = nullptr;
  tap.event = nullptr;
  tap.half = 0;
  tap.fill = 0;
}

}  // namespace

}  // namespace cardcore

using cardcore::g_driver;
using cardcore::kMaxChannels;

extern "C" uint32_t GetDtmfDigits(uint32_t channel, uint8_t* codes, uint32_t max) {
  if (channel >= kMaxChannels) return 0;
  cardcore::ChannelState& c = g_driver.channel_table[channel];
  return cardcore::CopyCounted(c.dtmf_digits, c.dtmf_count, codes, max);
}

extern "C" void SetDtmfGuard(uint32_t on) { cardcore::SetDtmfGuardRequested(on != 0); }

extern "C" uint32_t GetCallerIdBytes(uint32_t channel, uint8_t* bytes, uint32_t max) {
  if (channel >= kMaxChannels) return 0;
  cardcore::ChannelState& c = g_driver.channel_table[channel];
  return cardcore::CopyCounted(c.fsk_bytes, c.fsk_count, bytes, max);
}

extern "C" void* CreateCardEvent(void) { return new (std::nothrow) plat::Event(false, false); }

extern "C" int WaitCardEvent(void* event, uint32_t timeout_ms) {
  if (event == nullptr) return 0;
  return static_cast<plat::Event*>(event)->Wait(timeout_ms) ? 1 : 0;
}

extern "C" void CloseCardEvent(void* event) {
  if (event == nullptr) return;
  for (uint32_t ch = 0; ch < kMaxChannels; ++ch) {
    cardcore::ChannelState& c = g_driver.channel_table[ch];
    std::lock_guard<std::mutex> hold(c.record_lock);
    if (c.monitor_tap.event == event) cardcore::ClearTap(c.monitor_tap);
  }
  delete static_cast<plat::Event*>(event);
}

namespace cardcore {

void CopyTapPacket(uint32_t channel, const uint8_t* destination, uint8_t* out) {
  std::unique_lock<std::mutex> hold;
  if (channel < kMaxChannels) hold = std::unique_lock<std::mutex>(g_driver.channel_table[channel].record_lock);
  std::memcpy(out, destination, kTapPacketSize);
}

}  // namespace cardcore

extern "C" int ConnectMonitorTap(uint32_t channel, uint8_t* destination, void* event) {
  if (!cardcore::ChannelInUse(channel) || destination == nullptr || event == nullptr) return 0;
  cardcore::MonitorTap& tap = g_driver.channel_table[channel].monitor_tap;
  std::lock_guard<std::mutex> hold(g_driver.channel_table[channel].record_lock);
  // A new connection (also over an old one) starts with half A, empty.
  tap.destination = destination;
  tap.event = static_cast<plat::Event*>(event);
  tap.half = 0;
  tap.fill = 0;
  tap.enabled.store(1);
  return 1;
}

extern "C" void DisconnectMonitorTap(uint32_t channel) {
  if (channel >= kMaxChannels) return;
  cardcore::ChannelState& c = g_driver.channel_table[channel];
  std::lock_guard<std::mutex> hold(c.record_lock);
  cardcore::ClearTap(c.monitor_tap);
}

extern "C" int GetLineStatus(uint32_t channel, LineStatus* status) {
  if (!cardcore::ChannelInUse(channel) || status == nullptr) return 0;
  const cardcore::ChannelState& c = g_driver.channel_table[channel];
  LineStatus s{};
  s.hook_history = c.hook_history.load();
  s.open_history = c.open_history.load();
  s.ring_history = c.ring_history.load();
  s.voice_history = c.voice_history.load();
  s.ring_by_level = c.ring_by_level.load();
  s.ring_by_swing = c.ring_by_swing.load();
  s.VoiceActiveValue = c.VoiceActiveValue.load();
  s.dtmf_count = c.dtmf_count.load();
  s.fsk_count = c.fsk_count.load();
  s.dtmf_block_len = c.dtmf_block_len.load();
  s.channel_type = c.channel_type.load();
  s.polarity_positive = c.polarity_positive.load();
  s.polarity_negative = c.polarity_negative.load();
  s.line_voltage = c.line_voltage.load();
  *status = s;
  return 1;
}
