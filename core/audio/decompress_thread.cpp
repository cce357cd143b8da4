// DecompressThread: owns the output buffers and writes frames to the output device.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>

#include "core/audio/audio_memory.h"
#include "core/audio/audio_objects.h"
#include "core/state/driver_state.h"
#include "platform/console.h"

namespace cardcore {
namespace {

void OnOutputDone(plat::CObList& idle_list, const plat::Message& msg) {
  auto* h = reinterpret_cast<plat::WaveHdr*>(msg.lParam);
  plat::WaveOutUnprepareHeader(reinterpret_cast<plat::HWaveOut>(msg.wParam), h);
  if (h->dwUser != 0) idle_list.AddTail(reinterpret_cast<COutWaveHdr*>(h->dwUser));
}

void OnFrameReady(AudioMonitorContext* ctx, plat::CObList& idle_list) {
  CLineData* d;
  {
    std::lock_guard<plat::CriticalSection> hold(ready_list_lock);
    d = static_cast<CLineData*>(ready_list.RemoveHead());
  }
  if (d == nullptr) return;
  // With every output buffer queued at the device the frame is dropped.
  if (auto* o = static_cast<COutWaveHdr*>(idle_list.RemoveHead())) {
    std::memcpy(o->block->pairs, d->pairs, kAudioBufferBytes);
    plat::HWaveOut out = ctx->output_device.load(std::memory_order_acquire);
    if (plat::WaveOutPrepareHeader(out, &o->block->hdr) == plat::MMSYSERR_NOERROR &&
        plat::WaveOutWrite(out, &o->block->hdr) == plat::MMSYSERR_NOERROR) {
      g_driver.audio_frames_played.store(g_driver.audio_frames_played.load() + 1);
    } else {
      idle_list.AddTail(o);
    }
  }
  // Returned only now that its samples have been copied.
  std::lock_guard<plat::CriticalSection> hold(free_list_lock);
  if (!free_list.AddTail(d)) delete d;
}

}  // namespace

void DecompressThread(AudioMonitorContext* ctx) noexcept {
  ctx->decompress_thread_id.store(static_cast<uint32_t>(syscall(SYS_gettid)));
  plat::CObList idle_list(10);
  for (uint32_t i = 0; i < kAudioBuffers; ++i) {
    COutWaveHdr* o = new (std::nothrow) COutWaveHdr;
    auto* block = static_cast<AudioBlock*>(AudioAlloc(sizeof(AudioBlock)));
    if (o == nullptr || block == nullptr || !idle_list.AddTail(o)) {
      plat::ConsolePrintf("\nGlobalAlloc buffers failed");
      AudioFree(block);
      delete o;
      continue;
    }
    block->hdr.lpData = reinterpret_cast<char*>(block->pairs);
    block->hdr.dwBufferLength = kAudioBufferBytes;
    block->hdr.dwUser = reinterpret_cast<uintptr_t>(o);
    o->block = block;
  }

  plat::Message msg{};
  while (ctx->decompress_queue->Get(&msg, plat::kInfinite) && msg.message != plat::WM_QUIT) {
    if (msg.message == plat::MM_WOM_DONE) {
      OnOutputDone(idle_list, msg);
    } else if (msg.message == kFrameReadyMessage) {
      OnFrameReady(ctx, idle_list);
    }
  }

  // Take back the buffers still queued at the device before freeing them.
  if (plat::HWaveOut out = ctx->output_device.load(std::memory_order_acquire)) {
    plat::WaveOutReset(out);
    while (ctx->decompress_queue->Peek(&msg, true)) {
      if (msg.message == plat::MM_WOM_DONE) OnOutputDone(idle_list, msg);
    }
  }
  while (auto* o = static_cast<COutWaveHdr*>(idle_list.RemoveHead())) {
    AudioFree(o->block);
    delete o;
  }
  {
    std::lock_guard<plat::CriticalSection> hold(ready_list_lock);
    while (plat::CObject* d = ready_list.RemoveHead()) delete d;
  }
  std::lock_guard<plat::CriticalSection> hold(free_list_lock);
  while (plat::CObject* d = free_list.RemoveHead()) delete d;
}

}  // namespace cardcore
