// Start and stop of the audio monitor.
//
// The stop ends CompressThread first (so no frame is made and no input buffer
// handed back any more), then DecompressThread (which takes its buffers back
// from the output device and frees them), and only then closes the devices,
// frees the input buffers, the queues and the context. Nothing is released
// while a thread could still use it.
#include "core/audio/audio_monitor.h"

#include <new>

#include "core/audio/audio_memory.h"
#include "core/audio/audio_objects.h"
#include "core/state/driver_state.h"
#include "platform/clock.h"

namespace cardcore {
namespace {

void FreeContext(AudioMonitorContext* ctx) {
  for (AudioBlock*& b : ctx->input_buffers) {
    AudioFree(b);
    b = nullptr;
  }
  delete ctx->compress_queue;
  delete ctx->decompress_queue;
  ctx->~AudioMonitorContext();
  AudioFree(ctx);
}

AudioMonitorContext* NewContext() {
  void* mem = AudioAlloc(sizeof(AudioMonitorContext));
  if (mem == nullptr) return nullptr;
  auto* ctx = new (mem) AudioMonitorContext{};
  ctx->buffer_size = kAudioBufferBytes;
  bool ok = true;
  for (AudioBlock*& b : ctx->input_buffers) {
    b = static_cast<AudioBlock*>(AudioAlloc(sizeof(AudioBlock)));
    if (b == nullptr) {
      ok = false;
      break;
    }
    b->hdr.lpData = reinterpret_cast<char*>(b->pairs);
    b->hdr.dwBufferLength = kAudioBufferBytes;
  }
  if (ok) {
    ctx->compress_queue = new (std::nothrow) plat::MessageQueue;
    ctx->decompress_queue = new (std::nothrow) plat::MessageQueue;
    ok = ctx->compress_queue != nullptr && ctx->decompress_queue != nullptr;
  }
  if (!ok) {
    FreeContext(ctx);
    return nullptr;
  }
  return ctx;
}

std::thread* StartThread(void (*body)(AudioMonitorContext*) noexcept, AudioMonitorContext* ctx, uint32_t fault) {
  if (g_audio_faults.failing_threads.load() & fault) return nullptr;
  try {
    return new std::thread(body, ctx);
  } catch (...) {
    return nullptr;
  }
}

void EndThread(std::thread*& t, plat::MessageQueue* q) {
  if (t == nullptr) return;
  // A full queue refuses the post for a moment; the thread is draining it.
  while (!q->Post(plat::WM_QUIT, 0, 0)) plat::Sleep(1);
  t->join();
  delete t;
  t = nullptr;
}

}  // namespace

int OnAudioThreadStart() {
  DriverState& g = g_driver;
  g.audio_started = 1;
  AudioMonitorContext* ctx = g.audio_context;
  if (ctx == nullptr) {
    ctx = NewContext();
    if (ctx == nullptr) {
      SetErrorText("Audio: GlobalAlloc() error");
      return 0;
    }
    g.audio_context = ctx;
  }
  if (ctx->compress_thread == nullptr) {
    ctx->compress_thread = StartThread(CompressThread, ctx, 1);
    if (ctx->compress_thread == nullptr) {
      SetErrorText("Compress: CreateThread() error");
      return 0;
    }
  }
  if (ctx->decompress_thread == nullptr) {
    ctx->decompress_thread = StartThread(DecompressThread, ctx, 2);
    if (ctx->decompress_thread == nullptr) {
      SetErrorText("Decompress: CreateThread() error");
      return 0;
    }
  }
  if (ctx->input_device.load() == nullptr) {
    plat::HWaveIn in = nullptr;
    if (plat::WaveInOpen(&in, &kMonitorFormat, ctx->compress_queue) != plat::MMSYSERR_NOERROR) {
      SetErrorText("No Sound Device");
      return 0;
    }
    ctx->input_device.store(in, std::memory_order_release);
    for (AudioBlock* b : ctx->input_buffers) {
      plat::WaveInPrepareHeader(in, &b->hdr);
      plat::WaveInAddBuffer(in, &b->hdr);
    }
  }
  if (ctx->output_device.load() == nullptr) {
    plat::HWaveOut out = nullptr;
    if (plat::WaveOutOpen(&out, &kMonitorFormat, ctx->decompress_queue) != plat::MMSYSERR_NOERROR) {
      SetErrorText("open waveOutOpen failed");
      return 0;
    }
    ctx->output_device.store(out, std::memory_order_release);
  }
  plat::WaveInStart(ctx->input_device.load());
  return 1;
}

void StopAudioMonitor() {
  DriverState& g = g_driver;
  AudioMonitorContext* ctx = g.audio_context;
  if (!g.audio_started || ctx == nullptr) return;
  EndThread(ctx->compress_thread, ctx->compress_queue);
  EndThread(ctx->decompress_thread, ctx->decompress_queue);
  if (plat::HWaveIn in = ctx->input_device.exchange(nullptr)) {
    plat::WaveInReset(in);
    plat::WaveInClose(in);
  }
  if (plat::HWaveOut out = ctx->output_device.exchange(nullptr)) {
    plat::WaveOutReset(out);
    plat::WaveOutClose(out);
  }
  FreeContext(ctx);
  g.audio_context = nullptr;
  g.audio_started = 0;
}

}  // namespace cardcore
