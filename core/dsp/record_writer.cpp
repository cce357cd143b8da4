#include "core/dsp/record_writer.h"

#include <signal.h>

#include <cstring>
#include <new>

namespace cardcore {

RecordWriter* RecordWriter::Start(plat::FileHandle fd, const std::string& path) {
  auto* w = new (std::nothrow) RecordWriter(fd, path);
  if (w == nullptr) {
    plat::CloseFile(fd);
    return nullptr;
  }
  // The thread starts with every signal blocked (it inherits the mask).
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  const int rc = pthread_create(&w->thread_, &attr, &RecordWriter::ThreadMain, w);
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) {
    plat::CloseFile(fd);
    delete w;
    return nullptr;
  }
  return w;
}

bool RecordWriter::Push(const uint8_t (&frame)[kRecordFrameSize]) noexcept {
  const uint32_t h = head_.load(std::memory_order_relaxed);
  if (h - tail_.load(std::memory_order_acquire) >= kSlots) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  std::memcpy(ring_[h % kSlots], frame, kRecordFrameSize);
  head_.store(h + 1, std::memory_order_release);
  if ((h + 1) % kWakeEvery == 0) wake_.Bump();
  return true;
}

void RecordWriter::Finish() {
  finishing_.store(true, std::memory_order_release);
  wake_.Bump();
}

bool RecordWriter::WaitClosed(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(m_);
  return closed_cv_.wait_until(hold, deadline, [this] { return closed_; });
}

void RecordWriter::Release() {
  std::unique_lock<std::mutex> hold(m_);
  if (closed_) {
    hold.unlock();
    pthread_join(thread_, nullptr);
    delete this;
    return;
  }
  // Still in a write: the thread frees the writer once it is done.
  released_ = true;
  pthread_detach(thread_);
}

void* RecordWriter::ThreadMain(void* self) {
  static_cast<RecordWriter*>(self)->Run();
  return nullptr;
}

// Writes the queued frames, as many as lie together in the ring per call. A
// write that fails or stops short loses the rest of its frames (a full disk
// keeps every record that fitted and one truncated last record); the next
// frames are written after whatever it left.
void RecordWriter::WriteQueued() {
  uint32_t t = tail_.load(std::memory_order_relaxed);
  const uint32_t h = head_.load(std::memory_order_acquire);
  while (t != h) {
    const uint32_t slot = t % kSlots;
    uint32_t n = h - t;
    if (n > kSlots - slot) n = kSlots - slot;
    const size_t bytes = size_t{n} * kRecordFrameSize;
    const size_t done = plat::WriteFile(fd_, ring_[slot], bytes);
    if (done < bytes) {
      const size_t missing = bytes - done;
      failed_.fetch_add((missing + kRecordFrameSize - 1) / kRecordFrameSize, std::memory_order_relaxed);
    }
    t += n;
    tail_.store(t, std::memory_order_release);
  }
}

void RecordWriter::Run() {
  for (;;) {
    const uint32_t seen = wake_.load();
    WriteQueued();
    if (finishing_.load(std::memory_order_acquire)) {
      WriteQueued();  // frames pushed just before the finish
      break;
    }
    // Until the pipeline has queued another kWakeEvery frames, the file is
    // being closed, or kFlushMs have passed with fewer frames queued.
    wake_.Wait(seen, kFlushMs);
  }
  plat::CloseFile(fd_);
  bool free_self;
  {
    std::lock_guard<std::mutex> hold(m_);
    closed_ = true;
    free_self = released_;
    closed_cv_.notify_all();
  }
  if (free_self) delete this;
}

}  // namespace cardcore
