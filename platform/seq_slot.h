// SeqSlot<T>: a value that one thread publishes and any thread reads whole,
// without a lock.
//
// A sequence-counted copy: the writer makes the counter odd, stores the words
// of the value, and makes it even again; a reader copies the words between
// two equal even counter values, retrying while a store is under way. Every
// access is atomic (release stores and acquire loads of the words, no
// fences), so it is free of data races and the thread sanitizer follows it. For small trivially copyable values that change
// rarely (a finished call, the caller-ID of a call) and are read by the
// application at any time; the writer never waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>

namespace plat {

template <class T>
class SeqSlot {
  static_assert(std::is_trivially_copyable_v<T>, "SeqSlot holds plain values");
  static constexpr size_t kWords = (sizeof(T) + sizeof(uint64_t) - 1) / sizeof(uint64_t);

 public:
  constexpr SeqSlot() noexcept = default;
  SeqSlot(const SeqSlot&) = delete;
  SeqSlot& operator=(const SeqSlot&) = delete;

  // One writer at a time (the slot's owning thread).
  void Store(const T& value) noexcept {
    uint64_t buf[kWords] = {};
    std::memcpy(buf, &value, sizeof(T));
    const uint32_t s = seq_.load(std::memory_order_relaxed);
    seq_.store(s + 1, std::memory_order_relaxed);
    // Each word is a release store: a reader that sees it also sees the odd
    // counter stored before it.
    for (size_t i = 0; i < kWords; ++i) words_[i].store(buf[i], std::memory_order_release);
    seq_.store(s + 2, std::memory_order_release);
  }

  // Any thread; a value as one Store left it.
  T Load() const noexcept {
    uint64_t buf[kWords];
    for (;;) {
      const uint32_t s1 = seq_.load(std::memory_order_acquire);
      if ((s1 & 1u) != 0) {
        std::this_thread::yield();
        continue;
      }
      // Acquire loads: the counter is read again only after every word, and
      // a word of a later store brings that store's odd counter with it.
      for (size_t i = 0; i < kWords; ++i) buf[i] = words_[i].load(std::memory_order_acquire);
      if (seq_.load(std::memory_order_relaxed) == s1) break;
    }
    T value;
    std::memcpy(&value, buf, sizeof(T));
    return value;
  }

 private:
  std::atomic<uint32_t> seq_{0};
  std::atomic<uint64_t> words_[kWords]{};
};

}  // namespace plat
