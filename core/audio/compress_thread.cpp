// CompressThread: one frame for every filled input buffer.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>

#include "core/audio/audio_objects.h"
#include "core/dsp/agc.h"
#include "core/record/record_format.h"
#include "core/state/driver_state.h"

namespace cardcore {
namespace {

// The last record read from the playback file. A short read overwrites only
// its first bytes; the rest keep the previous record's values.
uint8_t g_record[kRecordFrameSize];
int16_t g_samples[kFrameSamples];

// Takes the playback file for one read; kInvalidFile when there is none.
plat::FileHandle TakePlaybackFile() {
  const plat::FileHandle fh = g_driver.playback_handle.exchange(plat::kInvalidFile, std::memory_order_acq_rel);
  return fh >= 0 ? fh : plat::kInvalidFile;
}

// Puts the file back unless the application placed another one (or asked for
// the end of playback) meanwhile; then this one is finished and closed here.
// Returns whether playback goes on with this file.
bool ReturnPlaybackFile(plat::FileHandle fh) {
  plat::FileHandle expected = plat::kInvalidFile;
  if (g_driver.playback_handle.compare_exchange(expected, fh, std::memory_order_acq_rel)) return true;
  plat::CloseFile(fh);
  return false;
}

}  // namespace

void MakeFrame(CLineData* d) noexcept {
  DriverState& g = g_driver;
  bool playing = false;
  plat::FileHandle fh = TakePlaybackFile();
  if (fh != plat::kInvalidFile) {
    if (plat::ReadFile(fh, g_record, kRecordFrameSize) < kRecordFrameSize) {
      plat::CloseFile(fh);  // end of the file: this frame is its last
    } else {
      playing = ReturnPlaybackFile(fh);
    }
    // The line-state byte is not played. A frame the decoder refuses (no
    // codec signature) plays as silence.
    std::memset(g_samples, 0, sizeof(g_samples));
    if (g.playback_decoder != nullptr) g.playback_decoder->decode(ParseRecord(g_record).frame, g_samples);
    for (uint32_t k = 0; k < g.config.agc_mode; ++k) AgcProcess(&g.playback_agc, g_samples, kFrameSamples);
    for (uint32_t i = 0; i < kAudioPairs; ++i) {
      const uint32_t s = static_cast<uint16_t>(g_samples[i]);
      d->pairs[i] = s | (s << 16);
    }
  } else if (g.audio_monitor_channel.load() != kNoMonitorChannel) {
    // Written by the card thread meanwhile: a frame may mix two blocks.
    for (uint32_t i = 0; i < kAudioPairs; ++i) d->pairs[i] = g.monitor_frame[i].load();
  }
  // Nothing selected plays silence, also for the frame decoded from the read
  // that ended the file.
  if (!playing && g.playback_handle.load() >= 0) playing = true;  // a new file was just placed
  if (g.audio_monitor_channel.load() == kNoMonitorChannel && !playing) std::memset(d->pairs, 0, sizeof(d->pairs));
}

void CompressThread(AudioMonitorContext* ctx) noexcept {
  ctx->compress_thread_id.store(static_cast<uint32_t>(syscall(SYS_gettid)));
  for (uint32_t i = 0; i < kAudioBuffers; ++i) {
    CLineData* d = new (std::nothrow) CLineData;
    if (d == nullptr) break;
    std::lock_guard<plat::CriticalSection> hold(free_list_lock);
    if (!free_list.AddTail(d)) {
      delete d;
      break;
    }
  }

  plat::Message msg{};
  while (ctx->compress_queue->Get(&msg, plat::kInfinite) && msg.message != plat::WM_QUIT) {
    if (msg.message != plat::MM_WIM_DATA) continue;
    auto* in = reinterpret_cast<plat::HWaveIn>(msg.wParam);
    auto* h = reinterpret_cast<plat::WaveHdr*>(msg.lParam);
    if (h->dwBytesRecorded == kAudioBufferBytes) {
      CLineData* d = nullptr;
      {
        std::lock_guard<plat::CriticalSection> hold(free_list_lock);
        d = static_cast<CLineData*>(free_list.RemoveHead());
      }
      // No free frame: this buffer makes none.
      if (d != nullptr) {
        MakeFrame(d);
        bool queued;
        {
          std::lock_guard<plat::CriticalSection> hold(ready_list_lock);
          queued = ready_list.AddTail(d);
        }
        if (queued) {
          g_driver.audio_frames_made.store(g_driver.audio_frames_made.load() + 1);
          ctx->decompress_queue->Post(kFrameReadyMessage, 0, 0);
        } else {
          std::lock_guard<plat::CriticalSection> hold(free_list_lock);
          if (!free_list.AddTail(d)) delete d;
        }
      }
    }
    plat::WaveInPrepareHeader(in, h);
    plat::WaveInAddBuffer(in, h);
  }

  // DecompressThread may still hand frames back to free_list; it deletes
  // those when it ends, after this thread has ended.
  std::lock_guard<plat::CriticalSection> hold(free_list_lock);
  while (plat::CObject* d = free_list.RemoveHead()) delete d;
}

}  // namespace cardcore
