// Shared set-up of the pipeline tests: cards and channels in g_driver as a
// session start leaves them, and scripted stand-ins for the two detectors.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "cardcore/cardcore.h"
#include "core/dsp/dtmf.h"
#include "core/dsp/fsk.h"
#include "core/dsp/pipeline.h"
#include "core/dsp/pipeline_detectors.h"
#include "core/session/session.h"
#include "core/state/driver_state.h"

namespace pipeline_test {

using cardcore::g_driver;

struct CardSpec {
  uint8_t lines;
  uint8_t type_code;  // 0x6? newer PCI, 0x9? USB, anything else older PCI
};

inline constexpr uint8_t kNewerPci = 0x61;
inline constexpr uint8_t kOlderPci = 0x21;
inline constexpr uint8_t kUsb = 0x91;

// Numbers the channels of the cards in order and gives every channel the
// values a session start gives it, with the default settings; then prepares
// the codec states.
inline void SetUpCards(std::initializer_list<CardSpec> cards) {
  uint32_t k = 0, ch = 0;
  for (const CardSpec& c : cards) {
    auto& rec = g_driver.card_table[k++];
    rec.channel_count.store(c.lines);
    rec.type_code.store(c.type_code);
    rec.start_ch.store(static_cast<uint16_t>(ch));
    std::memset(rec.input_frames, 0, sizeof(rec.input_frames));
    ch += c.lines;
  }
  g_driver.USED_card = k;
  g_driver.total_channels.store(ch);
  for (uint32_t i = 0; i < cardcore::kMaxChannels; ++i) {
    cardcore::ResetChannel(i);
    g_driver.channel_table[i].record_handle.store(nullptr);
  }
  g_driver.audio_monitor_channel.store(cardcore::kNoMonitorChannel);
  g_driver.config = cardcore::CardConfig{};
  cardcore::DataProcInitial();
}

// Input frame of local line `line` of card `card`.
inline int16_t* Frame(uint32_t card, uint32_t line) { return g_driver.card_table[card].input_frames[line]; }

inline void FillFrame(int16_t* f, int16_t value) {
  for (uint32_t i = 0; i < cardcore::kFrameSamples; ++i) f[i] = value;
}

// A frame of a sine at `amplitude`, continuing from sample index `start`.
inline void FillSine(int16_t* f, double freq, double amplitude, uint64_t start) {
  for (uint32_t i = 0; i < cardcore::kFrameSamples; ++i) {
    f[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * freq * double(start + i) / 8000.0)));
  }
}

// Scripted detectors: each reports what the test queued for the channel's
// next frame and keeps a copy of the working frame it was given.
struct Script {
  uint8_t next_digit[256];
  std::vector<uint8_t> next_bytes[256];
  int16_t dtmf_frame[256][160];
  int16_t fsk_frame[256][160];
  uint32_t dtmf_calls[256];
  uint32_t fsk_calls[256];
};
inline Script g_script;

inline uint8_t ScriptedDtmf(int16_t ch, const int16_t* x, int16_t n) {
  std::memcpy(g_script.dtmf_frame[ch], x, sizeof(int16_t) * n);
  ++g_script.dtmf_calls[ch];
  const uint8_t d = g_script.next_digit[ch];
  g_script.next_digit[ch] = 0xFF;
  return d;
}

inline uint8_t ScriptedFsk(int16_t ch, const int16_t* x, int16_t n, uint8_t* out) {
  std::memcpy(g_script.fsk_frame[ch], x, sizeof(int16_t) * n);
  ++g_script.fsk_calls[ch];
  auto& q = g_script.next_bytes[ch];
  for (size_t i = 0; i < q.size(); ++i) out[i] = q[i];
  const auto count = static_cast<uint8_t>(q.size());
  q.clear();
  return count;
}

inline void UseScriptedDetectors() {
  std::memset(g_script.next_digit, 0xFF, sizeof(g_script.next_digit));
  std::memset(g_script.dtmf_calls, 0, sizeof(g_script.dtmf_calls));
  std::memset(g_script.fsk_calls, 0, sizeof(g_script.fsk_calls));
  for (auto& q : g_script.next_bytes) q.clear();
  cardcore::g_pipeline_detectors = {ScriptedDtmf, ScriptedFsk};
}

inline std::vector<uint8_t> Digits(uint32_t ch) {
  std::vector<uint8_t> v(512);
  v.resize(GetDtmfDigits(ch, v.data(), 512));
  return v;
}

inline std::vector<uint8_t> CallerIdBytes(uint32_t ch) {
  std::vector<uint8_t> v(512);
  v.resize(GetCallerIdBytes(ch, v.data(), 512));
  return v;
}

}  // namespace pipeline_test
