// Contended<T>: a field that two threads write without a lock.
//
// A few fields have two writing threads (a counter the pipeline advances and
// a reset clears, a countdown the supervision sets and the reader steps).
// A load followed by a store would let one writer silently undo the other's
// change, so this type has no store at all: every change is a
// compare-and-swap of the value it was computed from, and a writer whose
// compare fails sees the other's value and decides again.
//
// Relaxed by default; a writer that publishes data below a count passes
// std::memory_order_release, and its reader loads with acquire.
#pragma once

#include <atomic>

namespace plat {

template <class T>
class Contended {
 public:
  constexpr Contended() noexcept : v_(T{}) {}
  constexpr explicit Contended(T x) noexcept : v_(x) {}
  Contended(const Contended&) = delete;
  Contended& operator=(const Contended&) = delete;

  T load(std::memory_order order = std::memory_order_relaxed) const noexcept { return v_.load(order); }

  // value := desired if it is still `expected`; otherwise `expected` := the
  // value found. True when the change was made.
  bool compare_exchange(T& expected, T desired, std::memory_order success = std::memory_order_relaxed) noexcept {
    return v_.compare_exchange_strong(expected, desired, success, std::memory_order_relaxed);
  }

  // value := next(value), retried until no other write came in between; next
  // may be called more than once. Returns the value written.
  template <class F>
  T update(F next, std::memory_order success = std::memory_order_relaxed) noexcept {
    T old = v_.load(std::memory_order_relaxed);
    T now = next(old);
    while (!v_.compare_exchange_weak(old, now, success, std::memory_order_relaxed)) now = next(old);
    return now;
  }

  // value := x, whatever it was; returns the value it replaced, so the caller
  // sees (and owns) what the other writer had put there.
  T exchange(T x, std::memory_order order = std::memory_order_relaxed) noexcept { return v_.exchange(x, order); }

  // value := x, whatever it was (a compare-and-swap loop like update).
  void reset(T x, std::memory_order success = std::memory_order_relaxed) noexcept {
    update([x](T) { return x; }, success);
  }

 private:
  std::atomic<T> v_;
};

}  // namespace plat
