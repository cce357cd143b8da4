#include "platform/sync.h"

namespace plat {

void Event::Set() {
  {
    std::lock_guard<std::mutex> hold(m_);
    set_ = true;
  }
  if (manual_) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> hold(m_);
  set_ = false;
}

bool Event::Wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> hold(m_);
  if (timeout_ms == kInfinite) {
    cv_.wait(hold, [this] { return set_; });
  } else if (!cv_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [this] { return set_; })) {
    return false;
  }
  if (!manual_) set_ = false;  // an auto-reset event releases exactly one waiter
  return true;
}

}  // namespace plat
