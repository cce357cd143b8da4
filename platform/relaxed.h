// Relaxed<T>: a field that one thread writes and others read without a lock.
//
// The driver shares most of its per-card and per-channel state between the
// card threads, the timer thread and the application without locking; each
// such field has one writing thread at a time. Wrapping it in a relaxed atomic
// keeps that design (no lock, no ordering cost on x86) while making every
// access well defined, so the thread sanitizer stays clean.
//
// Every access is spelled out: load() and store() only. There is no
// conversion to T and no ++, += or |=, because those would be a load followed
// by a store that reads like a plain access; a writer that changes the value
// writes f.store(f.load() + 1), which shows it relies on being the only
// writer. Fields with two writers use plat::Contended instead.
#pragma once

#include <atomic>

namespace plat {

template <class T>
class Relaxed {
 public:
  constexpr Relaxed() noexcept : v_(T{}) {}
  constexpr explicit Relaxed(T x) noexcept : v_(x) {}
  Relaxed(const Relaxed&) = delete;
  Relaxed& operator=(const Relaxed&) = delete;

  T load() const noexcept { return v_.load(std::memory_order_relaxed); }
  void store(T x) noexcept { v_.store(x, std::memory_order_relaxed); }

 private:
  std::atomic<T> v_;
};

}  // namespace plat
