// The audio monitor's frame objects, queues and context.
//
// A CLineData is in exactly one place at a time: free_list, ready_list, or in
// the hands of one thread. free_list and ready_list are each guarded by their
// own lock and never held together. Both lists and their locks live for the
// whole process, so neither thread can ever meet a destroyed lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "core/audio/audio_monitor.h"
#include "platform/cobject.h"
#include "platform/message_queue.h"
#include "platform/relaxed.h"
#include "platform/sync.h"
#include "platform/wave.h"

namespace cardcore {

// A wave header followed by its data: the layout of input and output blocks.
struct AudioBlock {
  plat::WaveHdr hdr;
  uint32_t pairs[kAudioPairs];  // stereo pairs: left sample low 16 bits, right high
};
static_assert(sizeof(AudioBlock::pairs) == kAudioBufferBytes);

// One 20 ms frame on its way to the output device.
class CLineData : public plat::CObject {
 public:
  const plat::CRuntimeClass* GetRuntimeClass() const override;
  ~CLineData() override = default;
  uint32_t pairs[kAudioPairs] = {};
};

// An output buffer block. The destructor leaves the block alone: the owner frees it first.
class COutWaveHdr : public plat::CObject {
 public:
  const plat::CRuntimeClass* GetRuntimeClass() const override;
  ~COutWaveHdr() override = default;
  AudioBlock* block = nullptr;
};

extern plat::CObList& free_list;
extern plat::CObList& ready_list;
extern plat::CriticalSection free_list_lock;
extern plat::CriticalSection ready_list_lock;

// Allocated zero-filled at the first start, released by StopAudioMonitor.
// The application thread writes the fields; the threads it starts read them
// after their creation (the device handles are atomics, as the threads read
// them while a later start may still be opening a device).
struct AudioMonitorContext {
  AudioBlock* input_buffers[kAudioBuffers];
  std::atomic<plat::HWaveIn> input_device;
  std::atomic<plat::HWaveOut> output_device;
  uint32_t buffer_size;
  std::thread* compress_thread;
  plat::Relaxed<uint32_t> compress_thread_id;
  std::thread* decompress_thread;
  plat::Relaxed<uint32_t> decompress_thread_id;
  // The threads' message queues; they outlive the threads and the devices
  // that post to them.
  plat::MessageQueue* compress_queue;
  plat::MessageQueue* decompress_queue;
};

void CompressThread(AudioMonitorContext* ctx) noexcept;
void DecompressThread(AudioMonitorContext* ctx) noexcept;

// Builds one frame into `d` from the playback file, the live channel or silence.
void MakeFrame(CLineData* d) noexcept;

// The wave format of both devices: PCM, 2 x 16 bits, 8000 Hz.
inline constexpr plat::WaveFormat kMonitorFormat{plat::WAVE_FORMAT_PCM, 2, 8000, 32000, 4, 16, 0};

}  // namespace cardcore
