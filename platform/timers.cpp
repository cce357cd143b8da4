// One thread serves every timer of the process. Timers sit in a small fixed
// table under one mutex, so that starting one (an older card's interrupt
// routine starts a one-shot timer per block in the dual-reading mode) never
// allocates. The thread sleeps until the earliest due time, runs that
// callback with the mutex released, and schedules a periodic timer's next
// expiry from its previous due time (not from "now"), so periods do not drift.
#include "platform/timers.h"

#include <pthread.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
  uint32_t id = 0;  // 0: a free slot
  Clock::time_point due;
  Clock::duration period;  // zero for a one-shot timer
  TimerCallback cb = nullptr;
  uintptr_t user = 0;
  bool killed = false;
};

struct TimerService {
  std::mutex m;
  std::condition_variable wake;      // the timer thread waits here
  std::condition_variable finished;  // TimeKillEvent waits here for a running callback
  std::array<Timer, kMaxTimers> timers;
  uint32_t next_id = 1;
  uint32_t running = 0;  // the id whose callback runs now, 0 when none
  std::thread::id thread_id;
  bool started = false;

  // The timer with this identifier; nullptr when there is none. Caller holds m.
  Timer* Find(uint32_t id) {
    for (Timer& t : timers) {
      if (t.id == id) return &t;
    }
    return nullptr;
  }

  void Run() {
    std::unique_lock<std::mutex> hold(m);
    for (;;) {
      Timer* earliest = nullptr;
      for (Timer& t : timers) {
        if (t.id != 0 && (earliest == nullptr || t.due < earliest->due)) earliest = &t;
      }
      if (earliest == nullptr) {
        wake.wait(hold);
        continue;
      }
      const Clock::time_point due = earliest->due;
      if (Clock::now() < due) {
        wake.wait_until(hold, due);
        continue;  // the table may have changed meanwhile
      }
      const uint32_t id = earliest->id;
      const TimerCallback cb = earliest->cb;
      const uintptr_t user = earliest->user;
      running = id;
      hold.unlock();
      cb(id, 0, user, 0, 0);
      hold.lock();
      running = 0;
      if (Timer* done = Find(id)) {
        if (done->killed || done->period == Clock::duration::zero()) {
          *done = Timer{};
        } else {
          done->due += done->period;
          // After a long stall (the machine was suspended, a callback blocked)
          // start again from now instead of firing a burst of late ticks.
          const Clock::time_point now = Clock::now();
          if (now - done->due > 10 * done->period) done->due = now + done->period;
        }
      }
      finished.notify_all();
    }
  }
};

// Never destroyed: the thread lives until the process ends, and callbacks may
// still run while static objects are being destroyed at exit.
TimerService& Service() {
  static TimerService* s = new TimerService;
  return *s;
}

}  // namespace

uint32_t TimeSetEvent(uint32_t delay_ms, uint32_t resolution_ms, TimerCallback cb, uintptr_t user,
                      uint32_t kind) {
  if (cb == nullptr) return 0;
  if (kind != TIME_ONESHOT && kind != TIME_PERIODIC) return 0;
  if (kind == TIME_PERIODIC && delay_ms == 0) return 0;
  TimerService& s = Service();
  std::lock_guard<std::mutex> hold(s.m);
  if (!s.started) {
    try {
      std::thread t([&s] { s.Run(); });
      s.thread_id = t.get_id();
      pthread_setname_np(t.native_handle(), "mmtimer");
      t.detach();
    } catch (...) {
      return 0;
    }
    s.started = true;
  }
  Timer* slot = s.Find(0);
  if (slot == nullptr) return 0;  // every slot in use
  // Identifiers are never 0 and never in use twice.
  uint32_t id = s.next_id;
  while (id == 0 || s.Find(id) != nullptr) ++id;
  s.next_id = id + 1;
  const auto period = std::chrono::milliseconds(delay_ms);
  *slot = Timer{id, Clock::now() + period,
                kind == TIME_PERIODIC ? Clock::duration(period) : Clock::duration::zero(), cb, user};
  s.wake.notify_one();
  return id;
}

int TimeKillEvent(uint32_t timer_id) {
  if (timer_id == 0) return 0;
  TimerService& s = Service();
  std::unique_lock<std::mutex> hold(s.m);
  Timer* t = s.Find(timer_id);
  if (t == nullptr || t->killed) return 0;
  if (s.running == timer_id) {
    // The callback runs now: the timer thread frees the slot when it returns.
    t->killed = true;
    if (std::this_thread::get_id() != s.thread_id) {
      s.finished.wait(hold, [&] { return s.running != timer_id; });
    }
  } else {
    *t = Timer{};
    s.wake.notify_one();
  }
  return 1;
}

}  // namespace plat
