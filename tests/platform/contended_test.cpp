// Contended<T>: two writers never undo each other's change.
#include "platform/contended.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace {

constexpr uint32_t kSteps = 200000;

TEST(Contended, ConcurrentUpdatesAreAllKept) {
  plat::Contended<uint32_t> v;
  auto add = [&v] {
    for (uint32_t i = 0; i < kSteps; ++i) v.update([](uint32_t x) { return x + 1; });
  };
  std::thread a(add), b(add);
  a.join();
  b.join();
  EXPECT_EQ(v.load(), 2 * kSteps);  // a load-then-store step would lose some
}

// One thread steps the value only from what it loaded (as the supervision
// advances a timer), the other restarts it (as the pipeline does): a restart
// is never overwritten by a step computed before it, so the value never
// exceeds the steps made since the last restart.
TEST(Contended, ARestartIsNeverUndoneByAStaleStep) {
  plat::Contended<uint32_t> timer(1);
  std::atomic<uint32_t> steps_since_restart{0};
  std::atomic<bool> stop{false};
  std::thread stepper([&] {
    while (!stop.load()) {
      uint32_t t = timer.load();
      if (t > 0 && timer.compare_exchange(t, t + 1)) steps_since_restart.fetch_add(1);
    }
  });
  for (uint32_t i = 0; i < 20000; ++i) {
    steps_since_restart.store(0);
    timer.reset(1);
    // Steps counted after the reset are at least those applied to the new 1.
    const uint32_t seen = timer.load();
    ASSERT_GE(seen, 1u);
    ASSERT_LE(seen, 1u + steps_since_restart.load() + 1u) << "round " << i;
  }
  stop = true;
  stepper.join();
}

}  // namespace
