// Line events through the notify window (message calls and descriptor), and
// the per-channel receive resets.
#include <poll.h>

#include <atomic>
#include <thread>
#include <tuple>

#include "core/line/events.h"
#include "core/line/line.h"
#include "pipeline_fixture.h"

namespace pipeline_test {
namespace {

using cardcore::PostLineEvent;

TEST(LineEvents, OffHookThenOnHookArriveInOrderWithChannelAndZero) {
  void* w = CreateNotifyWindow();
  ASSERT_NE(w, nullptr);
  SetNotifyWindow(w);
  EXPECT_EQ(PostLineEvent(CARDCORE_EVT_OFF_HOOK, 5), 1u);
  EXPECT_EQ(PostLineEvent(CARDCORE_EVT_ON_HOOK, 5), 1u);
  const struct { uint32_t message; } expected[] = {{0x8000}, {0x8001}};
  for (const auto& e : expected) {
    CardMessage m{1, 1, 1};
    ASSERT_EQ(GetNotifyMessage(w, &m, 1000), 1);
    EXPECT_EQ(m.message, e.message);
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_EQ(m.lParam, 0u);
  }
  CardMessage m{};
  EXPECT_EQ(GetNotifyMessage(w, &m, 0), 0);
  DestroyNotifyWindow(w);
  EXPECT_EQ(g_driver.hNotifyWnd.load(), nullptr);  // destroying the notify window detaches it
  EXPECT_EQ(PostLineEvent(CARDCORE_EVT_RING, 5), 0u);
}

TEST(LineEvents, DescriptorIsReadableWhileMessagesWait) {
  void* w = CreateNotifyWindow();
  SetNotifyWindow(w);
  const int fd = GetNotifyFd(w);
  ASSERT_GE(fd, 0);
  std::thread poster([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostLineEvent(CARDCORE_EVT_OFF_HOOK, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostLineEvent(CARDCORE_EVT_ON_HOOK, 5);
  });
  std::vector<CardMessage> got;
  for (int rounds = 0; got.size() < 2 && rounds < 100; ++rounds) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    ASSERT_TRUE(p.revents & POLLIN);
    CardMessage m{};
    while (GetNotifyMessage(w, &m, 0) == 1) got.push_back(m);
  }
  poster.join();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, 0x8000u);
  EXPECT_EQ(got[1].message, 0x8001u);
  for (const auto& m : got) {
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_EQ(m.lParam, 0u);
  }
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);  // drained: no longer readable
  SetNotifyWindow(nullptr);
  DestroyNotifyWindow(w);
}

TEST(LineEvents, WithoutAWindowNothingIsPosted) {
  void* w = CreateNotifyWindow();  // exists but is not the notify window
  SetNotifyWindow(nullptr);
  EXPECT_EQ(PostLineEvent(CARDCORE_EVT_OFF_HOOK, 5), 0u);
  CardMessage m{};
  EXPECT_EQ(GetNotifyMessage(w, &m, 0), 0);
  EXPECT_EQ(GetNotifyMessage(nullptr, &m, 0), 0);
  EXPECT_EQ(GetNotifyFd(nullptr), -1);
  DestroyNotifyWindow(w);
  DestroyNotifyWindow(nullptr);
}

TEST(LineEvents, DestroyingTheWindowWhilePostsRunIsSafe) {
  // A card thread posts without pause while the application replaces and
  // destroys windows; the sanitizers catch a post into a freed queue.
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> delivered{0};
  std::thread card([&] {
    while (!stop.load()) delivered += PostLineEvent(CARDCORE_EVT_RING, 7);
  });
  for (int i = 0; i < 300; ++i) {
    void* w = CreateNotifyWindow();
    SetNotifyWindow(w);
    CardMessage m{};
    if (GetNotifyMessage(w, &m, 5) == 1) {
      EXPECT_EQ(m.wParam, 7u);
    }
    DestroyNotifyWindow(w);
  }
  stop = true;
  card.join();
  EXPECT_GT(delivered.load(), 0u);
  EXPECT_EQ(g_driver.hNotifyWnd.load(), nullptr);
}

// Block supervision of a 16-line card whose line 5 rests on-hook, goes
// off-hook and comes back; the collected messages and line 5's state after.
struct SupervisionRun {
  std::vector<CardMessage> events;
  LineStatus status;
  uint32_t dtmf_timer;
};

SupervisionRun SuperviseLineFiveCall(bool with_window) {
  SetUpCards({{16, kNewerPci}});
  void* w = with_window ? CreateNotifyWindow() : nullptr;
  SetNotifyWindow(w);
  auto& rec = g_driver.card_table[0];
  auto& c = g_driver.channel_table[5];
  c.dtmf_count.reset(1);  // one digit heard before the call
  c.dtmf_timer.reset(1);
  c.fsk_count.reset(4);
  const bool on_hook[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
  for (bool up : on_hook) {
    for (uint32_t i = 0; i < 16; ++i) rec.block_ws.extremes[i].max_abs = 48.0f;
    rec.block_ws.extremes[5].max_abs = up ? 48.0f : 6.0f;
    cardcore::SuperviseBlock(0);
  }
  SupervisionRun r{};
  CardMessage m{};
  while (w != nullptr && GetNotifyMessage(w, &m, 0) == 1) r.events.push_back(m);
  GetLineStatus(5, &r.status);
  r.dtmf_timer = c.dtmf_timer.load();
  SetNotifyWindow(nullptr);
  DestroyNotifyWindow(w);
  return r;
}

TEST(LineEvents, SupervisedCallPostsOffHookThenOnHookAndStateIgnoresTheWindow) {
  const SupervisionRun with = SuperviseLineFiveCall(true);
  const SupervisionRun without = SuperviseLineFiveCall(false);
  ASSERT_EQ(with.events.size(), 2u);
  EXPECT_EQ(with.events[0].message, CARDCORE_EVT_OFF_HOOK);
  EXPECT_EQ(with.events[1].message, CARDCORE_EVT_ON_HOOK);
  for (const auto& e : with.events) {
    EXPECT_EQ(e.wParam, 5u);
    EXPECT_EQ(e.lParam, 0u);
  }
  EXPECT_TRUE(without.events.empty());
  // The resets of the call ran either way.
  EXPECT_EQ(with.status.dtmf_count, 0);
  EXPECT_EQ(with.status.fsk_count, 0);
  const auto fields = [](const LineStatus& s) {
    return std::make_tuple(s.hook_history, s.open_history, s.ring_history, s.voice_history, s.ring_by_level,
                           s.ring_by_swing, s.VoiceActiveValue, s.dtmf_count, s.fsk_count, s.dtmf_block_len,
                           s.channel_type, s.polarity_positive, s.polarity_negative, s.line_voltage);
  };
  EXPECT_EQ(fields(with.status), fields(without.status));
  EXPECT_EQ(with.dtmf_timer, without.dtmf_timer);
}

TEST(LineEvents, ResetsClearCountsAndRefuseChannelsAbove255) {
  SetUpCards({{16, kNewerPci}});
  for (uint32_t ch = 0; ch < 256; ++ch) {
    auto& c = g_driver.channel_table[ch];
    c.dtmf_count.reset(7);
    c.dtmf_timer.reset(3);
    c.fsk_count.reset(9);
    c.fsk_bytes[0].store(0x80);
  }
  ResetCidReceive(300);
  ResetDtmfReceive(256);
  ResetDtmfReceive(4);
  ResetCidReceive(5);
  for (uint32_t ch = 0; ch < 256; ++ch) {
    const auto& c = g_driver.channel_table[ch];
    EXPECT_EQ(c.dtmf_count.load(), ch == 4 ? 0u : 7u) << "channel " << ch;
    EXPECT_EQ(c.dtmf_timer.load(), ch == 4 ? 0u : 3u) << "channel " << ch;
    EXPECT_EQ(c.fsk_count.load(), ch == 5 ? 0u : 9u) << "channel " << ch;
    EXPECT_EQ(c.fsk_bytes[0].load(), 0x80) << "the bytes stay, only the count returns to 0";
  }
}

}  // namespace
}  // namespace pipeline_test
