// DriverState: the one process-wide state object of the driver core.
//
// It lives for the whole process and is never freed; a session overwrites what
// it sets. Each subsystem keeps its fields in a struct of its own (the *_fields.h
// headers), and the card record, the channel state and the driver state are
// made of those parts, so every field is reached by its plain name:
//   cardcore::g_driver.card_table[k].block_count
//   cardcore::g_driver.channel_table[ch].hook_history
//
// This header and the field headers beside it are the floor of the core: they
// declare data only and include nothing of the subsystems' code.
//
// Threads: the application thread writes the registry fields inside BeginCard,
// before any card thread starts. Afterwards each per-card and per-channel field
// has one writing thread (see the *_fields.h headers); fields that another
// thread reads are relaxed atomics (plat::Relaxed), and the few fields with two
// writers change only by compare-and-swap (plat::Contended). core/THREADS.md
// has the whole table.
#pragma once

#include <cstdint>

#include "core/cards/card_family.h"
#include "core/state/audio_fields.h"
#include "core/state/call_fields.h"
#include "core/state/card_config.h"
#include "core/state/dsp_fields.h"
#include "core/state/dtmf_state.h"
#include "core/state/fsk_state.h"
#include "core/state/line_fields.h"
#include "core/state/pci_fields.h"
#include "core/state/usb_fields.h"
#include "platform/relaxed.h"

namespace cardcore {

inline constexpr uint32_t kMaxCards = 16;
inline constexpr uint32_t kMaxLinesPerCard = 16;
inline constexpr uint32_t kMaxChannels = 256;
inline constexpr uint32_t kFrameSamples = 160;      // one SampleFrame: 20 ms at 8 kHz

struct CardRecord : PciCardFields, UsbCardFields, LineCardFields {
  plat::Relaxed<uint8_t> channel_count;   // lines of the card
  plat::Relaxed<uint8_t> type_code;       // 0xFF = not identified
  plat::Relaxed<uint16_t> start_ch;       // absolute channel of local line 0 (USB library thread reads it during the start)
  uint32_t io_base = 0;                   // PCI: I/O base port
  uint32_t mem_base = 0;                  // PCI: memory base (kept, unused)
  int16_t input_frames[16][256] = {};     // slot i, samples 0..159 = local line i's current frame
  uint8_t adc_staging[16][64] = {};       // 8-bit line readings, row r = line position r
};

struct ChannelState : LineChannelFields, DspChannelFields, CallChannelFields {};

struct DriverState : PciDriverFields, LineDriverFields, DspDriverFields, AudioDriverFields {
  CardRecord card_table[kMaxCards];
  ChannelState channel_table[kMaxChannels];
  DtmfState dtmf_state[MAX_CHANNEL_DTMF];
  FskDecoderState fsk_state[kMaxChannels];
  uint32_t USED_card = 0;
  // Written by the channel numbering on the application thread; read by the
  // card threads and by application threads at any time (GetTotalChannels,
  // GetLineStatus, SetAudioMonitorChannel).
  plat::Relaxed<uint32_t> total_channels;
  char error_text[1024] = {};
  uint32_t session_begun = 0;
  const struct Transport* active_transport = nullptr;  // the bus the session runs on; nullptr = none
  CardConfig config;
};

extern DriverState g_driver;

// total_channels, never more than the channel table holds.
inline uint32_t ChannelsInUse() {
  const uint32_t total = g_driver.total_channels.load();
  return total < kMaxChannels ? total : kMaxChannels;
}

// error_text := formatted text (truncated to 1023 bytes).
void SetErrorText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace cardcore
