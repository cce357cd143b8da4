// Channel pipeline fields: per channel and driver-wide.
//
// Threads: the pipeline (DataProcCard) runs on the card's transport thread;
// record files are opened and closed by the application (record_lock
// serialises that with the per-frame write); the audio monitor thread reads
// monitor_frame; the application reads the collected digits and bytes.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/record/record_format.h"
#include "platform/contended.h"
#include "platform/files.h"
#include "platform/relaxed.h"

namespace plat { class Event; }

namespace cardcore { class RecordWriter; }

namespace cardcore {

inline constexpr uint32_t kNoMonitorChannel = 0xFFFF;
inline constexpr uint16_t kVoiceThresholdStart = 150;  // voice_threshold from the session start on
inline constexpr uint16_t kDigitCapacity = 512;      // dtmf_digits
inline constexpr uint16_t kCallerIdCapacity = 512;   // fsk_bytes

// Per-channel double buffer that hands four RecordFrames (136 bytes) to a consumer.
// Every field but `enabled` is read and written only under the channel's
// record_lock (pipeline thread and the connecting application thread);
// `enabled` may also be looked at without the lock to skip idle channels.
struct MonitorTap {
  plat::Relaxed<uint32_t> enabled;     // 0 = off
  uint32_t half = 0;                   // 0 = half A, 0xFF = half B
  uint32_t fill = 0;                   // offset of the next record: 0, 34, 68, 102
  uint8_t* destination = nullptr;      // 136-byte area owned by the consumer
  uint8_t half_a[256] = {};
  uint8_t half_b[256] = {};
  plat::Event* event = nullptr;        // owned by the consumer; set after each packet
};

// Gain control state of the monitor path and of playback.
struct AgcState {
  float gain = 1.0f;
  float power = 0.0f;
  float loudness = 0.0f;
};

struct DspChannelFields {
  plat::Relaxed<uint16_t> VoiceActiveValue;
  uint16_t voice_threshold = 0;        // set by the session start, read by the pipeline
  uint32_t voice_seen = 0;             // pipeline thread only
  plat::Relaxed<uint32_t> voice_history;
  // dtmf_count and fsk_count are advanced by the pipeline (compare-and-swap,
  // release) and cleared by the resets on the supervising thread; readers load
  // the count with acquire and then the codes below it.
  plat::Relaxed<uint8_t> dtmf_digits[kDigitCapacity];
  plat::Contended<uint16_t> dtmf_count;
  plat::Contended<uint32_t> dtmf_timer;   // ticks since the last digit; the pipeline restarts it, supervision advances it
  plat::Relaxed<uint8_t> fsk_bytes[kCallerIdCapacity];
  plat::Contended<uint16_t> fsk_count;
  // The open record file (its writer, record_writer.h); nullptr = none.
  plat::Relaxed<RecordWriter*> record_handle{nullptr};
  std::mutex record_lock;              // serialises file changes with the per-frame hand-over
  MonitorTap monitor_tap;
};

struct DspDriverFields {
  plat::Relaxed<uint32_t> audio_monitor_channel{kNoMonitorChannel};
  plat::Relaxed<uint32_t> monitor_frame[160];  // stereo pairs: left low 16 bits, right high
  AgcState monitor_agc;
  // The rest is the pipeline's own: every DataProcCard call holds
  // pipeline_lock, so the scratch areas below have one user at a time (the
  // transports of one bus serve their cards one after the other, so the lock
  // is normally uncontended).
  std::mutex pipeline_lock;
  uint32_t calls_newer_usb = 0;        // DataProcCard calls, newer PCI family and USB cards
  uint32_t calls_older = 0;            // DataProcCard calls, older PCI family
  int16_t fsk_frames[16][160] = {};    // working frames, valid during one call
  int16_t dtmf_frames[16][160] = {};
  int16_t monitor_buffer[160] = {};
  uint8_t fsk_out[160] = {};
  int16_t alaw_table[256] = {};
  // Record frame encoders, one per card, lane i = the card's local line i
  // (each line's codec state lives in its lane); owned, replaced by
  // DataProcInitial.
  LaneFrameEncoder* card_encoders[16] = {};
};

}  // namespace cardcore
