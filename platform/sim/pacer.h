// The library thread of a simulated bus: one thread, paced by the monotonic
// clock, that runs step 0, 1, 2, ... at scenario times (s + 1) * step_ms.
//
// Deadlines are absolute (start + s * step / speed), so the steps do not
// drift. A step that comes late is run at once; when the thread falls more
// than 200 ms behind (the process was stopped), the missed steps are skipped
// instead of being run in a burst.
//
// Start and Stop are called by the bridge under its own start/stop rules (not
// concurrently); NowMs and OnThread from any thread.
#ifndef PLAT_SIM_PACER_H
#define PLAT_SIM_PACER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace plat::sim {

class Pacer {
 public:
  ~Pacer() { Stop(); }
  void Start(double step_ms, double speed, std::function<void(uint64_t step)> step_fn);
  void Stop();  // joins the thread; from the thread itself it only asks it to end
  double NowMs() const;  // scenario time now
  bool OnThread() const { return std::this_thread::get_id() == thread_id_.load(); }

 private:
  void Run();
  std::function<void(uint64_t)> step_fn_;
  double step_ns_ = 20e6;  // real nanoseconds per step
  double speed_ = 1.0;
  int64_t start_ns_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::thread::id> thread_id_{};
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
};

int64_t MonotonicNs();

}  // namespace plat::sim

#endif
