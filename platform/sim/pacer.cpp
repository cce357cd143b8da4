#include "platform/sim/pacer.h"

#include <time.h>

#include <chrono>

namespace plat::sim {

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Pacer::Start(double step_ms, double speed, std::function<void(uint64_t)> step_fn) {
  if (thread_.joinable()) return;
  step_fn_ = std::move(step_fn);
  speed_ = speed;
  step_ns_ = step_ms * 1e6 / speed;
  start_ns_ = MonotonicNs();
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void Pacer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (!thread_.joinable()) return;
  if (OnThread()) {
    thread_.detach();  // asked from a step: the loop ends after it
    return;
  }
  thread_.join();
}

double Pacer::NowMs() const {
  return static_cast<double>(MonotonicNs() - start_ns_) * speed_ / 1e6;
}

void Pacer::Run() {
  thread_id_ = std::this_thread::get_id();
  constexpr int64_t kMaxLateNs = 200000000;
  uint64_t step = 0;
  while (true) {
    const int64_t deadline = start_ns_ + static_cast<int64_t>(static_cast<double>(step + 1) * step_ns_);
    {
      std::unique_lock<std::mutex> lock(mu_);
      // steady_clock is CLOCK_MONOTONIC on Linux, the clock of the deadlines
      const auto when = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
      cv_.wait_until(lock, when, [&] { return stop_.load(); });
      if (stop_) break;
    }
    const int64_t late = MonotonicNs() - deadline;
    if (late > kMaxLateNs) {
      step += static_cast<uint64_t>(static_cast<double>(late) / step_ns_);  // skip, no burst
      continue;
    }
    step_fn_(step);
    ++step;
  }
  thread_id_ = std::thread::id();
}

}  // namespace plat::sim
