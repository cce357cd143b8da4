// Line events to the notify window, the notify windows themselves, and the
// per-channel receive resets.
//
// Threads: PostLineEvent and the resets run on the thread that supervises the
// card (PCI interrupt routine, ADC timer callback, USB library thread); the
// window calls run on application threads.
//
// hNotifyWnd is read without a lock. So that DestroyNotifyWindow never frees
// a queue that a card thread is posting to, a poster announces itself in
// g_posts_in_flight before it loads the window, and DestroyNotifyWindow first
// detaches the window and then waits until no post is in flight. Both sides
// use sequentially consistent operations: a poster that still loaded the old
// window had already raised the counter, and the destroyer sees that raise.
#include "core/line/events.h"

#include <atomic>
#include <new>
#include <thread>

#include "cardcore/cardcore.h"
#include "core/dsp/fsk.h"
#include "core/state/driver_state.h"
#include "platform/message_queue.h"

namespace cardcore {

namespace {

std::atomic<uint32_t> g_posts_in_flight{0};

plat::MessageQueue* AsQueue(void* window) { return static_cast<plat::MessageQueue*>(window); }

}  // namespace

uint32_t PostLineEvent(uint32_t message, uint32_t channel, uint32_t lparam) {
  // Without a window (the usual case) no shared counter is touched.
  if (g_driver.hNotifyWnd.load(std::memory_order_relaxed) == nullptr) return 0;
  g_posts_in_flight.fetch_add(1, std::memory_order_seq_cst);
  uint32_t result = 0;
  if (plat::MessageQueue* q = g_driver.hNotifyWnd.load(std::memory_order_seq_cst)) {
    result = q->Post(message, channel, lparam) ? 1 : 0;
  }
  g_posts_in_flight.fetch_sub(1, std::memory_order_release);
  return result;
}

}  // namespace cardcore

using cardcore::g_driver;

extern "C" void ResetDtmfReceive(uint32_t channel) {
  if (channel >= cardcore::kMaxChannels) return;
  cardcore::ChannelState& c = g_driver.channel_table[channel];
  c.dtmf_count.reset(0);
  c.dtmf_timer.reset(0);
  c.dtmf_reset_gen.fetch_add(1, std::memory_order_release);
}

extern "C" void ResetCidReceive(uint32_t channel) {
  if (channel >= cardcore::kMaxChannels) return;
  g_driver.channel_table[channel].fsk_count.reset(0);
  g_driver.channel_table[channel].cid_reset_gen.fetch_add(1, std::memory_order_release);
  // The decoder state belongs to the pipeline thread, which applies the reset
  // before the channel's next frame.
  cardcore::FskRequestReset(channel);
}

extern "C" void* CreateNotifyWindow(void) { return new (std::nothrow) plat::MessageQueue(); }

extern "C" void SetNotifyWindow(void* window) {
  g_driver.hNotifyWnd.store(cardcore::AsQueue(window), std::memory_order_seq_cst);
}

extern "C" void DestroyNotifyWindow(void* window) {
  if (window == nullptr) return;
  plat::MessageQueue* q = cardcore::AsQueue(window);
  plat::MessageQueue* expected = q;
  g_driver.hNotifyWnd.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
  while (cardcore::g_posts_in_flight.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  delete q;
}

extern "C" int GetNotifyMessage(void* window, CardMessage* msg, uint32_t timeout_ms) {
  if (window == nullptr || msg == nullptr) return 0;
  plat::Message m{};
  if (!cardcore::AsQueue(window)->Get(&m, timeout_ms)) return 0;
  msg->message = m.message;
  msg->wParam = static_cast<uint32_t>(m.wParam);
  msg->lParam = static_cast<uint32_t>(m.lParam);
  return 1;
}

extern "C" int GetNotifyFd(void* window) {
  if (window == nullptr) return -1;
  return cardcore::AsQueue(window)->fd();
}
