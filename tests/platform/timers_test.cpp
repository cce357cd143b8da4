// Multimedia timers: periods, one-shot delays, identifiers, and the promise of
// TimeKillEvent that no callback runs once it has returned.
#include "platform/timers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace {

double MsSince(int64_t t0) { return static_cast<double>(plat::QueryPerformanceCounter() - t0) / 1e6; }

struct Ticks {
  std::atomic<int> count{0};
  int64_t at[256] = {};
  uint32_t ids[256] = {};
  uintptr_t users[256] = {};
  std::thread::id thread;
  std::atomic<int> busy_ms{0};  // work each callback does (to expose drift)
};

void Record(uint32_t id, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
  Ticks* t = reinterpret_cast<Ticks*>(user);
  int n = t->count.load();
  if (n < 256) {
    t->at[n] = plat::QueryPerformanceCounter();
    t->ids[n] = id;
    t->users[n] = user;
  }
  if (n == 0) t->thread = std::this_thread::get_id();
  if (int busy = t->busy_ms.load()) plat::Sleep(static_cast<uint32_t>(busy));
  t->count.store(n + 1);
}

// A periodic timer keeps its period even when each callback takes a while:
// tick k lands near k periods after the start, not k * (period + work).
TEST(Timers, PeriodicKeepsItsPeriodWithoutDrift) {
  for (int busy : {0, 4}) {
    Ticks t;
    t.busy_ms = busy;
    const uint32_t period = 10;
    const int64_t t0 = plat::QueryPerformanceCounter();
    uint32_t id = plat::TimeSetEvent(period, 1, Record, reinterpret_cast<uintptr_t>(&t), plat::TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    while (t.count.load() < 41) plat::Sleep(5);
    EXPECT_EQ(plat::TimeKillEvent(id), 1);
    const double first = static_cast<double>(t.at[0] - t0) / 1e6;
    const double span = static_cast<double>(t.at[40] - t.at[0]) / 1e6;
    EXPECT_GE(first, period - 1.0) << "busy " << busy;
    EXPECT_LT(first, period + 150.0) << "busy " << busy;
    // 40 periods = 400 ms; a drifting timer would need 400 + 40 * busy.
    EXPECT_NEAR(span, 400.0, 80.0) << "busy " << busy;
    EXPECT_EQ(t.ids[0], id);
    EXPECT_EQ(t.users[5], reinterpret_cast<uintptr_t>(&t));
  }
}

TEST(Timers, OneShotFiresOnceAfterItsDelayAndEndsByItself) {
  for (uint32_t delay : {0u, 30u, 120u}) {
    Ticks t;
    const int64_t t0 = plat::QueryPerformanceCounter();
    uint32_t id = plat::TimeSetEvent(delay, 1, Record, reinterpret_cast<uintptr_t>(&t), plat::TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    while (t.count.load() < 1 && MsSince(t0) < 2000) plat::Sleep(1);
    ASSERT_EQ(t.count.load(), 1) << "delay " << delay;
    const double late = static_cast<double>(t.at[0] - t0) / 1e6;
    EXPECT_GE(late, delay - 1.0) << "delay " << delay;
    EXPECT_LT(late, delay + 150.0) << "delay " << delay;
    plat::Sleep(delay + 50);
    EXPECT_EQ(t.count.load(), 1) << "delay " << delay;
    EXPECT_EQ(plat::TimeKillEvent(id), 0) << "a fired one-shot timer no longer exists";
  }
}

TEST(Timers, IdentifiersAreNonZeroDistinctAndKilledOnce) {
  Ticks t;
  std::set<uint32_t> ids;
  std::vector<uint32_t> list;
  for (int i = 0; i < 20; ++i) {
    uint32_t id = plat::TimeSetEvent(1000, 1, Record, reinterpret_cast<uintptr_t>(&t), plat::TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ids.insert(id);
    list.push_back(id);
  }
  EXPECT_EQ(ids.size(), list.size());
  for (uint32_t id : list) {
    EXPECT_EQ(plat::TimeKillEvent(id), 1) << id;
    EXPECT_EQ(plat::TimeKillEvent(id), 0) << id;
  }
  EXPECT_EQ(plat::TimeKillEvent(0), 0);
  EXPECT_EQ(t.count.load(), 0);
  EXPECT_EQ(plat::TimeSetEvent(10, 1, nullptr, 0, plat::TIME_PERIODIC), 0u);
  EXPECT_EQ(plat::TimeSetEvent(10, 1, Record, 0, 7), 0u);
}

TEST(Timers, FullTableRefusesATimerUntilOneIsKilled) {
  Ticks t;
  std::vector<uint32_t> live;
  for (uint32_t i = 0; i <= plat::kMaxTimers; ++i) {
    uint32_t id = plat::TimeSetEvent(10000, 1, Record, reinterpret_cast<uintptr_t>(&t), plat::TIME_ONESHOT);
    if (id == 0) break;
    live.push_back(id);
  }
  EXPECT_EQ(live.size(), size_t{plat::kMaxTimers});
  ASSERT_EQ(plat::TimeKillEvent(live.back()), 1);
  live.pop_back();
  uint32_t again = plat::TimeSetEvent(10000, 1, Record, reinterpret_cast<uintptr_t>(&t), plat::TIME_ONESHOT);
  EXPECT_NE(again, 0u) << "the killed timer's slot is free again";
  EXPECT_EQ(std::count(live.begin(), live.end(), again), 0) << "id " << again << " is already in use";
  live.push_back(again);
  for (uint32_t id : live) EXPECT_EQ(plat::TimeKillEvent(id), 1) << id;
  EXPECT_EQ(t.count.load(), 0);
}

TEST(Timers, AllCallbacksRunOnOneThread) {
  Ticks a, b;
  uint32_t ia = plat::TimeSetEvent(3, 1, Record, reinterpret_cast<uintptr_t>(&a), plat::TIME_PERIODIC);
  uint32_t ib = plat::TimeSetEvent(5, 1, Record, reinterpret_cast<uintptr_t>(&b), plat::TIME_ONESHOT);
  while (a.count.load() < 3 || b.count.load() < 1) plat::Sleep(2);
  plat::TimeKillEvent(ia);
  plat::TimeKillEvent(ib);
  EXPECT_EQ(a.thread, b.thread);
  EXPECT_NE(a.thread, std::this_thread::get_id());
}

struct Slow {
  std::atomic<int> entered{0};
  std::atomic<int> left{0};
};

void SlowCallback(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
  Slow* s = reinterpret_cast<Slow*>(user);
  s->entered.fetch_add(1);
  plat::Sleep(80);
  s->left.fetch_add(1);
}

TEST(Timers, KillWaitsForARunningCallback) {
  Slow s;
  uint32_t id = plat::TimeSetEvent(2, 1, SlowCallback, reinterpret_cast<uintptr_t>(&s), plat::TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  while (s.entered.load() == 0) plat::Sleep(1);
  ASSERT_EQ(plat::TimeKillEvent(id), 1);
  // Once the kill returned, the callback has left and does not come back.
  const int left = s.left.load();
  EXPECT_EQ(left, s.entered.load());
  plat::Sleep(100);
  EXPECT_EQ(s.entered.load(), left);
}

struct SelfKill {
  std::atomic<uint32_t> id{0};
  std::atomic<int> calls{0};
  std::atomic<int> kill_result{-1};
};

void KillsItself(uint32_t id, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
  SelfKill* s = reinterpret_cast<SelfKill*>(user);
  s->calls.fetch_add(1);
  s->kill_result.store(plat::TimeKillEvent(id));
}

TEST(Timers, CallbackMayKillItsOwnTimer) {
  SelfKill s;
  uint32_t id = plat::TimeSetEvent(2, 1, KillsItself, reinterpret_cast<uintptr_t>(&s), plat::TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  const int64_t t0 = plat::QueryPerformanceCounter();
  while (s.calls.load() == 0 && MsSince(t0) < 2000) plat::Sleep(1);
  plat::Sleep(50);
  EXPECT_EQ(s.calls.load(), 1);
  EXPECT_EQ(s.kill_result.load(), 1);
  EXPECT_EQ(plat::TimeKillEvent(id), 0);
  // The timer thread still serves other timers afterwards.
  Ticks t;
  uint32_t next = plat::TimeSetEvent(5, 1, Record, reinterpret_cast<uintptr_t>(&t), plat::TIME_ONESHOT);
  while (t.count.load() == 0 && MsSince(t0) < 3000) plat::Sleep(1);
  EXPECT_EQ(t.count.load(), 1);
  plat::TimeKillEvent(next);
}

TEST(Clock, CounterIsMonotonicNanosecondsAndSleepWaitsAtLeast) {
  EXPECT_EQ(plat::QueryPerformanceFrequency(), 1000000000);
  for (uint32_t ms : {0u, 1u, 25u}) {
    const int64_t t0 = plat::QueryPerformanceCounter();
    plat::Sleep(ms);
    const int64_t t1 = plat::QueryPerformanceCounter();
    EXPECT_GE(t1 - t0, static_cast<int64_t>(ms) * 1000000) << ms;
    EXPECT_LT(t1 - t0, static_cast<int64_t>(ms + 200) * 1000000) << ms;
  }
}

}  // namespace
