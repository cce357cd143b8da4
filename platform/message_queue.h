// Thread message queues and notify windows.
//
// A MessageQueue stands in for a thread's message queue or an application
// window: Post never blocks and never allocates (a fixed ring of kCapacity
// messages; a full queue refuses the post, as a full window queue does);
// Get waits with a time-out; Peek looks without waiting. fd() is an eventfd
// that is readable while messages wait, for poll/epoll loops.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {

inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_APP = 0x8000;

struct Message {
  uint32_t message;
  uintptr_t wParam;
  uintptr_t lParam;
};

class MessageQueue {
 public:
  static constexpr uint32_t kCapacity = 8192;

  MessageQueue();
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Appends a message; false when the queue is full.
  bool Post(uint32_t message, uintptr_t wParam, uintptr_t lParam);
  // Waits up to timeout_ms (plat::kInfinite: no limit) and takes the oldest message.
  bool Get(Message* out, uint32_t timeout_ms);
  // Copies the oldest message without waiting; removes it when `remove`.
  bool Peek(Message* out, bool remove);
  uint32_t Size() const;
  int fd() const { return fd_; }

 private:
  // Removes and returns the oldest message; the caller holds m_ and has
  // checked that one waits.
  Message TakeLocked();

  mutable std::mutex m_;
  std::condition_variable cv_;
  Message ring_[kCapacity];
  uint32_t head_ = 0, count_ = 0;
  int fd_ = -1;
};

}  // namespace plat
