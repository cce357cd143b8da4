// Relaxed<T>: a field that one thread writes and others read without a lock.
//
// The driver shares most of its per-card and per-channel state between the
// card threads, the timer thread and the application without locking; each
// such field has one writing thread at a time. Wrapping it in a relaxed atomic
// keeps that design (no lock, no ordering cost on x86) while making every
// access well defined, so the thread sanitizer stays clean. Read-modify-write
// operators are a load followed by a store: correct for a single writer, which
// is the rule for every field that uses this wrapper.
#pragma once

#include <atomic>

namespace plat {

template <class T>
class Relaxed {
 public:
  constexpr Relaxed() noexcept : v_(T{}) {}
  constexpr Relaxed(T x) noexcept : v_(x) {}  // NOLINT(google-explicit-constructor)
  Relaxed(const Relaxed& o) noexcept : v_(o.load()) {}
  Relaxed& operator=(const Relaxed& o) noexcept { store(o.load()); return *this; }

  T load() const noexcept { return v_.load(std::memory_order_relaxed); }
  void store(T x) noexcept { v_.store(x, std::memory_order_relaxed); }
  operator T() const noexcept { return load(); }  // NOLINT(google-explicit-constructor)
  Relaxed& operator=(T x) noexcept { store(x); return *this; }

  Relaxed& operator+=(T x) noexcept { store(static_cast<T>(load() + x)); return *this; }
  Relaxed& operator-=(T x) noexcept { store(static_cast<T>(load() - x)); return *this; }
  Relaxed& operator|=(T x) noexcept { store(static_cast<T>(load() | x)); return *this; }
  Relaxed& operator&=(T x) noexcept { store(static_cast<T>(load() & x)); return *this; }
  Relaxed& operator++() noexcept { store(static_cast<T>(load() + 1)); return *this; }
  Relaxed& operator--() noexcept { store(static_cast<T>(load() - 1)); return *this; }
  T operator++(int) noexcept { T old = load(); store(static_cast<T>(old + 1)); return old; }
  T operator--(int) noexcept { T old = load(); store(static_cast<T>(old - 1)); return old; }

  std::atomic<T>& raw() noexcept { return v_; }

 private:
  std::atomic<T> v_;
};

}  // namespace plat
