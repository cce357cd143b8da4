// PCI simulator: interrupt pacing, control of the interrupt source (arming,
// processor start/stop, restarts after a stall) and the routine guarantees.
#include <atomic>
#include <chrono>
#include <thread>

#include "sim_bridge.h"
#include "tests/support/wait_for.h"

namespace {

using namespace std::chrono_literals;

std::atomic<int> g_calls[4];
std::atomic<int> g_inside{0};
std::atomic<int> g_max_inside{0};

template <int K>
void Count() {
  const int now = ++g_inside;
  int seen = g_max_inside.load();
  while (now > seen && !g_max_inside.compare_exchange_weak(seen, now)) {
  }
  ++g_calls[K];
  std::this_thread::sleep_for(200us);  // widen any overlap
  --g_inside;
}

void Reset() {
  for (auto& c : g_calls) c = 0;
  g_inside = 0;
  g_max_inside = 0;
}

struct RateCase {
  double speed;
  double wall_s;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << "speed " << c.speed << ", " << c.wall_s << " s"; }

class InterruptRate : public ::testing::TestWithParam<RateCase> {};

// Three cards, one of each way of being started: newer (processor), older
// (armed), and a newer card that is never started.
TEST_P(InterruptRate, FiftyPerSecondPerRunningCardScaledBySpeed) {
  const RateCase c = GetParam();
  Reset();
  simtest::Pci pci;
  pci.Start("speed = " + std::to_string(c.speed) +
            "\n[[card]]\nbus='pci'\nfamily='newer'\nlines=16\n"
            "[[card]]\nbus='pci'\nfamily='older'\nlines=8\n"
            "[[card]]\nbus='pci'\nfamily='newer'\nlines=4\n");
  for (uint32_t i = 0; i < 3; ++i) ASSERT_NE(pci.Open(i, 1, 1), -1);
  pci.SetA15(0, 0x40);
  pci.WriteIo(1, pci.Base(1), 0);
  pci.WriteIo(1, pci.Base(1), 7);
  pci.SetRoutine(0, Count<0>);
  pci.SetRoutine(1, Count<1>);
  pci.SetRoutine(2, Count<2>);
  const auto t0 = std::chrono::steady_clock::now();
  const int a0 = g_calls[0], b0 = g_calls[1];
  std::this_thread::sleep_for(std::chrono::duration<double>(c.wall_s));
  const int a1 = g_calls[0], b1 = g_calls[1];
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (uint32_t i = 0; i < 3; ++i) pci.SetRoutine(i, nullptr);
  const double expect = 50.0 * c.speed * wall;
  EXPECT_NEAR(a1 - a0, expect, 0.15 * expect + 3) << "newer card, speed " << c.speed;
  EXPECT_NEAR(b1 - b0, expect, 0.15 * expect + 3) << "older card, speed " << c.speed;
  EXPECT_EQ(g_calls[2], 0) << "a card whose processor never ran interrupted";
  EXPECT_EQ(g_max_inside, 1) << "routines overlapped";
}

INSTANTIATE_TEST_SUITE_P(Speeds, InterruptRate,
                         ::testing::Values(RateCase{1.0, 2.0}, RateCase{4.0, 1.0}),
                         [](const auto& p) { return "speed" + std::to_string(int(p.param.speed)); });

// Calls of card 0 during the next `ms` of wall time.
int CallsDuring(int ms) {
  const int before = g_calls[0];
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return g_calls[0] - before;
}

TEST(InterruptSource, NewerProcessorStopsStallsAndRestartsOnlyAfterAOneMsPulse) {
  Reset();
  simtest::Pci pci;
  pci.Start("[[card]]\nbus='pci'\nfamily='newer'\nlines=8\n[[card.fault]]\nkind='stall'\nat_ms=400\n");
  ASSERT_NE(pci.Open(0, 1, 1), -1);  // scenario time 0
  const auto t0 = std::chrono::steady_clock::now();
  pci.SetRoutine(0, Count<0>);
  EXPECT_EQ(CallsDuring(100), 0) << "interrupts before the processor started";
  pci.SetA15(0, 0x40);
  EXPECT_GT(CallsDuring(150), 3);
  pci.SetA15(0, 0x20);  // stop
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(CallsDuring(100), 0) << "interrupts while stopped";
  pci.SetA15(0, 0x40);
  // the stall at 400 ms silences the card although its processor runs
  std::this_thread::sleep_until(t0 + 450ms);
  EXPECT_EQ(CallsDuring(150), 0) << "a stalled card interrupted";
  pci.SetA15(0, 0x60);  // too short a pulse: still stalled
  pci.SetA15(0, 0x40);
  EXPECT_EQ(CallsDuring(100), 0) << "a pulse shorter than 1 ms restarted the card";
  pci.SetA15(0, 0x60);
  std::this_thread::sleep_for(2ms);
  pci.SetA15(0, 0x40);
  EXPECT_GT(CallsDuring(150), 3) << "the restart did not bring the card back";
  pci.SetRoutine(0, nullptr);
}

TEST(InterruptSource, OlderCardInterruptsWhileArmedAndRearmingEndsAStall) {
  Reset();
  simtest::Pci pci;
  pci.Start("[[card]]\nbus='pci'\nfamily='older'\nlines=16\n[[card.fault]]\nkind='stall'\nat_ms=500\n");
  ASSERT_NE(pci.Open(0, 1, 1), -1);  // scenario time 0
  const auto t0 = std::chrono::steady_clock::now();
  const uint32_t base = pci.Base(0);
  pci.SetRoutine(0, Count<0>);
  EXPECT_EQ(CallsDuring(60), 0) << "interrupts before arming";
  pci.WriteIo(0, base, 7);  // 7 without a 0 before it does not arm
  EXPECT_EQ(CallsDuring(60), 0);
  pci.WriteIo(0, base, 0);
  pci.WriteIo(0, base, 7);
  EXPECT_GT(CallsDuring(150), 3);
  pci.WriteIo(0, base, 0);  // disarm
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(CallsDuring(60), 0) << "interrupts after disarming";
  pci.WriteIo(0, base, 7);
  std::this_thread::sleep_until(t0 + 550ms);  // past the stall at 500 ms
  EXPECT_EQ(CallsDuring(100), 0) << "a stalled card interrupted";
  pci.WriteIo(0, base, 0);
  pci.WriteIo(0, base, 7);
  EXPECT_GT(CallsDuring(150), 3) << "re-arming did not restart the card";
  pci.SetRoutine(0, nullptr);
}

std::atomic<bool> g_in_slow{false};
void Slow() {
  g_in_slow = true;
  std::this_thread::sleep_for(30ms);
  ++g_calls[0];
  g_in_slow = false;
}

TEST(RoutineGuarantee, RemovingTheRoutineWaitsForARunningCall) {
  Reset();
  simtest::Pci pci;
  pci.Start("[[card]]\nbus='pci'\nfamily='newer'\nlines=4\n");
  ASSERT_NE(pci.Open(0, 1, 1), -1);
  pci.SetA15(0, 0x40);
  pci.SetRoutine(0, Slow);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(testsupport::WaitFor([] { return g_in_slow.load(); }, 2000, 1));
    pci.SetRoutine(0, nullptr);
    EXPECT_FALSE(g_in_slow) << "returned while the routine was still running";
    const int n = g_calls[0];
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(g_calls[0], n) << "called after removal";
    pci.SetRoutine(0, Slow);
  }
  pci.SetRoutine(0, nullptr);
}

simtest::Pci* g_self_pci = nullptr;
void RemovesItself() {
  ++g_calls[0];
  g_self_pci->SetRoutine(0, nullptr);  // must not wait for itself
}

TEST(RoutineGuarantee, ARoutineMayRemoveItself) {
  Reset();
  simtest::Pci pci;
  g_self_pci = &pci;
  pci.Start("[[card]]\nbus='pci'\nfamily='newer'\nlines=4\n");
  ASSERT_NE(pci.Open(0, 1, 1), -1);
  pci.SetA15(0, 0x40);
  pci.SetRoutine(0, RemovesItself);
  ASSERT_TRUE(testsupport::WaitFor([] { return g_calls[0] >= 1; }, 2000, 1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(g_calls[0], 1);
}

}  // namespace
