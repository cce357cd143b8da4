// Record files and the per-frame delivery of RecordFrames to files and taps.
//
// A record file is a headerless sequence of 34-byte records. The application
// opens and closes it (any thread); the pipeline writes one record per frame.
// The channel's record_lock serialises the two: the pipeline holds it for the
// write of one record, OpenRecordFile and CloseRecordFile hold it only to swap
// the handle. Creating and closing the file happen outside the lock, after the
// handle has left record_handle, so the pipeline never waits for the file
// system on the application's behalf and never writes to a closed handle.
//
// A failed or short write is not reported and the file stays open; the
// platform write retries interrupted and partial writes and stops at the
// first error, so a full disk leaves every record that fitted and one
// truncated last record, and each later frame costs one failing write call.
#include "core/dsp/record.h"

#include <cstring>
#include <mutex>

#include "cardcore/cardcore.h"
#include "core/session/driver_state.h"
#include "platform/files.h"
#include "platform/sync.h"

namespace cardcore {

namespace {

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

// Takes the channel's handle out of record_handle; the caller closes it.
plat::FileHandle DetachHandle(ChannelState& c) {
  std::lock_guard<std::mutex> hold(c.record_lock);
  const plat::FileHandle old = c.record_handle;
  c.record_handle = plat::kInvalidFile;
  return old;
}

}  // namespace

bool RecordFrameWanted(uint32_t channel) {
  const ChannelState& c = g_driver.channel_table[channel];
  return c.record_handle.load() != plat::kInvalidFile || c.monitor_tap.enabled.load() != 0;
}

void DeliverRecordFrame(uint32_t channel, const uint8_t (&frame)[kRecordFrameSize]) {
  ChannelState& c = g_driver.channel_table[channel];
  std::lock_guard<std::mutex> hold(c.record_lock);
  const plat::FileHandle h = c.record_handle;
  if (h != plat::kInvalidFile) (void)plat::WriteFile(h, frame, kRecordFrameSize);
  if (c.monitor_tap.enabled != 0) FeedTap(c.monitor_tap, frame);
}

}  // namespace cardcore

using cardcore::g_driver;
using cardcore::kMaxChannels;

extern "C" void CloseRecordFile(uint32_t channel) {
  if (channel >= kMaxChannels) return;
  const plat::FileHandle old = cardcore::DetachHandle(g_driver.channel_table[channel]);
  if (old != plat::kInvalidFile) plat::CloseFile(old);
}

extern "C" int OpenRecordFile(uint32_t channel, const char* path) {
  if (channel >= kMaxChannels) return 0;
  CloseRecordFile(channel);
  if (path == nullptr) return 0;
  const plat::FileHandle h = plat::CreateFileForWrite(path);
  if (h == plat::kInvalidFile) return 0;
  cardcore::ChannelState& c = g_driver.channel_table[channel];
  plat::FileHandle displaced;
  {
    std::lock_guard<std::mutex> hold(c.record_lock);
    displaced = c.record_handle;  // another thread opened one meanwhile: the later open wins
    c.record_handle = h;
  }
  if (displaced != plat::kInvalidFile) plat::CloseFile(displaced);
  return 1;
}
