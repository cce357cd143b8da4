#include "platform/message_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/sync.h"

namespace plat {
namespace {

// The eventfd holds a non-zero count exactly while the ring is not empty; both
// transitions happen under the queue's mutex, so the two never disagree.
void SignalFd(int fd) {
  if (fd < 0) return;
  uint64_t one = 1;
  while (write(fd, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void DrainFd(int fd) {
  if (fd < 0) return;
  uint64_t v;
  while (read(fd, &v, sizeof(v)) < 0 && errno == EINTR) {
  }
}

}  // namespace

MessageQueue::MessageQueue() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

MessageQueue::~MessageQueue() {
  if (fd_ >= 0) close(fd_);
}

bool MessageQueue::Post(uint32_t message, uintptr_t wParam, uintptr_t lParam) {
  {
    std::lock_guard<std::mutex> hold(m_);
    if (count_ == kCapacity) return false;
    ring_[(head_ + count_) % kCapacity] = Message{message, wParam, lParam};
    if (++count_ == 1) SignalFd(fd_);
  }
  cv_.notify_one();
  return true;
}

bool MessageQueue::Get(Message* out, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> hold(m_);
  if (timeout_ms == kInfinite) {
    cv_.wait(hold, [this] { return count_ > 0; });
  } else if (!cv_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [this] { return count_ > 0; })) {
    return false;
  }
  *out = TakeLocked();
  return true;
}

bool MessageQueue::Peek(Message* out, bool remove) {
  std::lock_guard<std::mutex> hold(m_);
  if (count_ == 0) return false;
  *out = remove ? TakeLocked() : ring_[head_];
  return true;
}

Message MessageQueue::TakeLocked() {
  const Message m = ring_[head_];
  head_ = (head_ + 1) % kCapacity;
  if (--count_ == 0) DrainFd(fd_);
  return m;
}

uint32_t MessageQueue::Size() const {
  std::lock_guard<std::mutex> hold(m_);
  return count_;
}

}  // namespace plat
