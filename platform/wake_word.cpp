#include "platform/wake_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace plat {

// The futex calls take the counter's address as a plain 32-bit word.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

void WakeWord::Bump() noexcept {
  v_.fetch_add(1, std::memory_order_release);
  syscall(SYS_futex, &v_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void WakeWord::Wait(uint32_t seen, uint32_t timeout_ms) const noexcept {
  // A relative timeout: the kernel measures it on the monotonic clock.
  const timespec limit{static_cast<time_t>(timeout_ms / 1000), static_cast<long>(timeout_ms % 1000) * 1000000L};
  // Returns at once (EAGAIN) when the counter is no longer `seen`; EINTR and
  // ETIMEDOUT are ordinary returns for the caller, which looks again.
  syscall(SYS_futex, &v_, FUTEX_WAIT_PRIVATE, seen, &limit, nullptr, 0);
}

}  // namespace plat
