// RecordWriter: the writing side of one open record file.
//
// The pipeline never waits for a file. It hands each RecordFrame to the
// file's writer, which queues it in a fixed ring (allocated when the file is
// opened); the writer's own thread writes what is queued. Waking a thread
// per frame would cost more than the frame's encoding (256 recorded lines
// make 12,800 wake-ups a second), so the pipeline wakes it only once every
// kWakeEvery frames, and the thread also looks by itself every kFlushMs: a
// record reaches the file at most kFlushMs after it was queued (plus the
// time the write itself takes), whether or not more frames follow. Closing
// wakes the thread at once and it writes everything queued before it closes
// the file. A file whose writes are slow or hang (a stalled network or FUSE
// mount, a disk the kernel is throttling) therefore delays nobody but
// itself: while its ring is full, further frames are counted as lost for that
// file instead of being waited for. Writes that fail (full disk, file size
// limit) are counted the same way and the file stays open, as before.
//
// The writer thread blocks every signal, so a write past RLIMIT_FSIZE gives
// EFBIG instead of killing the process with SIGXFSZ (the kernel sends that
// signal to the writing thread only), and no handler of the application runs
// on it.
//
// Threads: Push on the pipeline thread (one producer; the channel's
// record_lock serialises it with the hand-over); Finish, WaitClosed and
// Release on the application thread that took the writer out of the channel.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/state/dsp_fields.h"
#include "platform/files.h"
#include "platform/wake_word.h"

namespace cardcore {

class RecordWriter {
 public:
  // Frames queued at most: 256 x 20 ms = 5.1 s of a slow file.
  static constexpr uint32_t kSlots = 256;
  // The pipeline wakes the thread once per this many frames (320 ms of a
  // line); a sixteenth of the ring, so a slow write still has most of the
  // ring to catch up with.
  static constexpr uint32_t kWakeEvery = 16;
  // Longest sleep of the thread while frames may be waiting: the bound on a
  // record's way to the file when no more frames come. Longer than
  // kWakeEvery frames take (320 ms), so that while a line is recorded the
  // pipeline's wake comes first and the timer never adds wake-ups of its own
  // (with 256 recorded files a 100 ms timer made the whole system use
  // about a quarter more CPU).
  static constexpr uint32_t kFlushMs = 500;

  // Takes the open file `fd`; nullptr (and the file closed) when the writer
  // thread cannot be started.
  static RecordWriter* Start(plat::FileHandle fd, const std::string& path);

  // Queues one frame; false when the ring is full (the frame counts as lost).
  // Allocates nothing, takes no lock and never blocks.
  bool Push(const uint8_t (&frame)[kRecordFrameSize]) noexcept;

  // No more frames come: the thread writes what is queued, closes the file
  // and ends.
  void Finish();
  // Waits until the file has been closed or the deadline has passed; true
  // when it was closed.
  bool WaitClosed(std::chrono::steady_clock::time_point deadline);
  // Gives the writer up (after Finish). A closed file's thread is joined and
  // the writer freed at once; a file still busy in a write keeps its thread,
  // which closes the file and frees the writer when the write returns.
  void Release();

  const std::string& path() const { return path_; }
  // Frames that never reached the file: the ring was full, or their write failed.
  uint64_t frames_lost() const {
    return dropped_.load(std::memory_order_relaxed) + failed_.load(std::memory_order_relaxed);
  }
  // Frames handed to the writer, taken or not.
  uint64_t frames_offered() const {
    return head_.load(std::memory_order_relaxed) + dropped_.load(std::memory_order_relaxed);
  }

 private:
  RecordWriter(plat::FileHandle fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  static void* ThreadMain(void* self);
  void Run();
  void WriteQueued();

  const plat::FileHandle fd_;
  const std::string path_;
  uint8_t ring_[kSlots][kRecordFrameSize] = {};
  std::atomic<uint32_t> head_{0};     // frames pushed (pipeline)
  std::atomic<uint32_t> tail_{0};     // frames taken (writer thread)
  plat::WakeWord wake_;               // bumped every kWakeEvery pushes and by Finish
  std::atomic<bool> finishing_{false};
  std::atomic<uint64_t> dropped_{0};  // ring full (pipeline)
  std::atomic<uint64_t> failed_{0};   // write failed (writer thread)
  pthread_t thread_{};

  std::mutex m_;                      // the two flags below, and the hand-over at the end
  std::condition_variable closed_cv_;
  bool closed_ = false;               // the thread has closed the file
  bool released_ = false;             // the owner has let go: the thread frees the writer
};

}  // namespace cardcore
