// Events (auto- and manual-reset, timed waits) and thread message queues.
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/sync.h"

namespace {

double MsSince(int64_t t0) { return static_cast<double>(plat::QueryPerformanceCounter() - t0) / 1e6; }

TEST(Event, AutoResetClearsOnWaitManualResetStaysSet) {
  struct Case {
    bool manual;
    bool initial;
    bool first, second;  // results of two Wait(0) in a row
  } cases[] = {
      {false, false, false, false},
      {false, true, true, false},
      {true, false, false, false},
      {true, true, true, true},
  };
  for (const Case& c : cases) {
    plat::Event e(c.manual, c.initial);
    EXPECT_EQ(e.Wait(0), c.first) << "manual " << c.manual << " initial " << c.initial;
    EXPECT_EQ(e.Wait(0), c.second) << "manual " << c.manual << " initial " << c.initial;
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_EQ(e.Wait(0), c.manual);
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
  }
}

TEST(Event, TimedWaitTimesOutAfterItsTimeAndWakesOnSet) {
  plat::Event e;
  int64_t t0 = plat::QueryPerformanceCounter();
  EXPECT_FALSE(e.Wait(60));
  double waited = MsSince(t0);
  EXPECT_GE(waited, 59.0);
  EXPECT_LT(waited, 500.0);

  std::thread setter([&] {
    plat::Sleep(30);
    e.Set();
  });
  t0 = plat::QueryPerformanceCounter();
  EXPECT_TRUE(e.Wait(5000));
  EXPECT_LT(MsSince(t0), 2000.0);
  setter.join();
}

// One Set of an auto-reset event releases one waiter; of a manual-reset event, all.
TEST(Event, SetReleasesOneAutoWaiterOrEveryManualWaiter) {
  for (bool manual : {false, true}) {
    plat::Event e(manual, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&] {
        if (e.Wait(400)) released.fetch_add(1);
      });
    }
    plat::Sleep(50);
    e.Set();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(released.load(), manual ? 3 : 1) << "manual " << manual;
  }
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(MessageQueue, DeliversInOrderAndItsFdIsReadableExactlyWhileMessagesWait) {
  plat::MessageQueue q;
  ASSERT_GE(q.fd(), 0);
  plat::Message m{};
  EXPECT_FALSE(Readable(q.fd()));
  EXPECT_FALSE(q.Peek(&m, false));
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(q.Post(0x8000 + i, i * 10, i * 100));
  EXPECT_TRUE(Readable(q.fd()));
  EXPECT_EQ(q.Size(), 5u);
  ASSERT_TRUE(q.Peek(&m, false));
  EXPECT_EQ(m.message, 0x8000u);
  EXPECT_EQ(q.Size(), 5u) << "Peek without remove leaves the message";
  ASSERT_TRUE(q.Peek(&m, true));
  EXPECT_EQ(m.message, 0x8000u);
  for (uint32_t i = 1; i < 5; ++i) {
    EXPECT_TRUE(Readable(q.fd())) << i;
    ASSERT_TRUE(q.Get(&m, 0));
    EXPECT_EQ(m.message, 0x8000u + i);
    EXPECT_EQ(m.wParam, i * 10);
    EXPECT_EQ(m.lParam, i * 100);
  }
  EXPECT_FALSE(Readable(q.fd()));
  EXPECT_FALSE(q.Get(&m, 0));
  ASSERT_TRUE(q.Post(1, 2, 3));
  EXPECT_TRUE(Readable(q.fd()));
}

TEST(MessageQueue, FullQueueRefusesAndAcceptsAgainAfterATake) {
  auto q = std::make_unique<plat::MessageQueue>();
  for (uint32_t i = 0; i < plat::MessageQueue::kCapacity; ++i) ASSERT_TRUE(q->Post(i, i, 0)) << i;
  EXPECT_FALSE(q->Post(0xDEAD, 0, 0));
  plat::Message m{};
  ASSERT_TRUE(q->Get(&m, 0));
  EXPECT_EQ(m.message, 0u);
  EXPECT_TRUE(q->Post(0xBEEF, 0, 0));
  EXPECT_FALSE(q->Post(0xDEAD, 0, 0));
  // The ring wrapped: order still holds, the refused posts are nowhere.
  for (uint32_t i = 1; i < plat::MessageQueue::kCapacity; ++i) {
    ASSERT_TRUE(q->Get(&m, 0));
    ASSERT_EQ(m.message, i);
  }
  ASSERT_TRUE(q->Get(&m, 0));
  EXPECT_EQ(m.message, 0xBEEFu);
  EXPECT_FALSE(q->Get(&m, 0));
}

TEST(MessageQueue, GetWaitsForAPostFromAnotherThreadAndTimesOut) {
  plat::MessageQueue q;
  plat::Message m{};
  int64_t t0 = plat::QueryPerformanceCounter();
  EXPECT_FALSE(q.Get(&m, 50));
  EXPECT_GE(MsSince(t0), 49.0);

  // A consumer loop ends at WM_QUIT, having seen everything posted before it.
  std::vector<uint32_t> seen;
  std::thread consumer([&] {
    plat::Message msg{};
    while (q.Get(&msg, plat::kInfinite) && msg.message != plat::WM_QUIT) seen.push_back(msg.message);
  });
  for (uint32_t i = 0; i < 1000; ++i) {
    while (!q.Post(plat::WM_USER + 1, i, 0)) std::this_thread::yield();
  }
  ASSERT_TRUE(q.Post(plat::WM_QUIT, 0, 0));
  consumer.join();
  ASSERT_EQ(seen.size(), 1000u);
  EXPECT_EQ(q.Size(), 0u);
}

}  // namespace
