// Record files and the per-frame delivery of RecordFrames to files and taps.
//
// A record file is a headerless sequence of 34-byte records. The application
// opens and closes it (any thread); the pipeline hands one record per frame to
// the file's RecordWriter, whose own thread writes it (record_writer.h), so
// the pipeline never waits on a file. The channel's record_lock serialises the
// hand-over with the change of record_handle: the pipeline holds it while it
// queues one record, OpenRecordFile and CloseRecordFile hold it only to swap
// the writer. Creating the file, and writing out and closing the old one,
// happen outside the lock.
//
// Only regular files are recorded to: a FIFO or a device could block the open
// or every write, and is refused (errno ENOTSUP).
#include "core/dsp/record.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "cardcore/cardcore.h"
#include "core/dsp/record_writer.h"
#include "core/report/report.h"
#include "core/state/driver_state.h"
#include "platform/files.h"
#include "platform/sync.h"

namespace cardcore {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long closing waits for a file to take its last frames. A file that is
// still stuck in a write then is left to its thread, which closes it when the
// write returns; the application and EndCard go on.
constexpr auto kCloseWait = std::chrono::milliseconds(1000);

constexpr uint32_t kLastTapOffset = kTapPacketSize - kRecordFrameSize;  // 102
constexpr uint32_t kHalfB = 0xFF;

// Caller holds the channel's record_lock.
void FeedTap(MonitorTap& tap, const uint8_t (&frame)[kRecordFrameSize]) {
  uint8_t* half = tap.half == 0 ? tap.half_a : tap.half_b;
  std::memcpy(half + tap.fill, frame, kRecordFrameSize);
  if (tap.fill < kLastTapOffset) {
    tap.fill += kRecordFrameSize;
    return;
  }
  tap.fill = 0;
  tap.half = tap.half == 0 ? kHalfB : 0;
  if (tap.destination != nullptr) std::memcpy(tap.destination, half, kTapPacketSize);
  if (tap.event != nullptr) tap.event->Set();
}

// Takes the channel's writer out of record_handle (the pipeline no longer
// reaches it) and tells it that no more frames come.
RecordWriter* DetachWriter(ChannelState& c) {
  RecordWriter* old;
  {
    std::lock_guard<std::mutex> hold(c.record_lock);
    old = c.record_handle.load();
    c.record_handle.store(nullptr);
  }
  if (old != nullptr) old->Finish();
  return old;
}

// Waits (up to the deadline) for a detached writer to close its file, then
// lets go of it; a file that lost frames or is still busy gets a report.
void Retire(RecordWriter* w, SteadyClock::time_point deadline) {
  const bool closed = w->WaitClosed(deadline);
  const uint64_t lost = w->frames_lost();
  if (lost != 0) {
    AddReport(CARDCORE_REPORT_RECORD_FILE, -1,
              "record file %s: %llu of %llu frames lost (writes failed or could not keep up)", w->path().c_str(),
              static_cast<unsigned long long>(lost), static_cast<unsigned long long>(w->frames_offered()));
  }
  if (!closed) {
    AddReport(CARDCORE_REPORT_RECORD_FILE, -1,
              "record file %s: still busy in a write when closed; it is closed when the write returns",
              w->path().c_str());
  }
  w->Release();
}

}  // namespace

bool RecordFrameWanted(const ChannelState& c) {
  return c.record_handle.load() != nullptr || c.monitor_tap.enabled.load() != 0;
}

void DeliverRecordFrame(ChannelState& c, const uint8_t (&frame)[kRecordFrameSize]) {
  std::lock_guard<std::mutex> hold(c.record_lock);
  if (RecordWriter* w = c.record_handle.load()) (void)w->Push(frame);
  if (c.monitor_tap.enabled.load() != 0) FeedTap(c.monitor_tap, frame);
}

void CloseAllRecordFiles() {
  RecordWriter* writers[kMaxChannels];
  for (uint32_t ch = 0; ch < kMaxChannels; ++ch) writers[ch] = DetachWriter(g_driver.channel_table[ch]);
  // One wait for all of them: every file drains at the same time.
  const auto deadline = SteadyClock::now() + kCloseWait;
  for (RecordWriter* w : writers) {
    if (w != nullptr) Retire(w, deadline);
  }
}

uint64_t RecordFramesLost(uint32_t channel) {
  if (channel >= kMaxChannels) return 0;
  ChannelState& c = g_driver.channel_table[channel];
  std::lock_guard<std::mutex> hold(c.record_lock);
  const RecordWriter* w = c.record_handle.load();
  return w != nullptr ? w->frames_lost() : 0;
}

uint64_t RecordFramesDelivered(uint32_t channel) {
  if (channel >= kMaxChannels) return 0;
  ChannelState& c = g_driver.channel_table[channel];
  std::lock_guard<std::mutex> hold(c.record_lock);
  const RecordWriter* w = c.record_handle.load();
  return w != nullptr ? w->frames_offered() : 0;
}

bool AttachRecordFile(uint32_t channel, plat::FileHandle fd, const std::string& name) {
  if (channel >= kMaxChannels) {
    plat::CloseFile(fd);
    return false;
  }
  RecordWriter* w = RecordWriter::Start(fd, name);
  if (w == nullptr) {
    errno = EAGAIN;  // no thread to write the file
    return false;
  }
  ChannelState& c = g_driver.channel_table[channel];
  RecordWriter* displaced;
  {
    std::lock_guard<std::mutex> hold(c.record_lock);
    displaced = c.record_handle.load();  // another thread opened one meanwhile: the later open wins
    c.record_handle.store(w);
  }
  if (displaced != nullptr) {
    displaced->Finish();
    Retire(displaced, SteadyClock::now() + kCloseWait);
  }
  return true;
}

}  // namespace cardcore

using cardcore::g_driver;
using cardcore::kMaxChannels;

extern "C" void CloseRecordFile(uint32_t channel) {
  if (channel >= kMaxChannels) return;
  cardcore::RecordWriter* old = cardcore::DetachWriter(g_driver.channel_table[channel]);
  if (old != nullptr) cardcore::Retire(old, cardcore::SteadyClock::now() + cardcore::kCloseWait);
}

extern "C" int OpenRecordFile(uint32_t channel, const char* path) {
  if (channel >= kMaxChannels) return 0;
  CloseRecordFile(channel);
  if (path == nullptr) return 0;
  // A path that cannot be created, or is not a regular file, gives 0 with
  // errno telling why (ENOTSUP for a FIFO or device); the caller reports it.
  const plat::FileHandle h = plat::CreateFileForWrite(path);
  if (h == plat::kInvalidFile) return 0;
  return cardcore::AttachRecordFile(channel, h, plat::MapDosPath(path)) ? 1 : 0;
}
