// Channel frame pipeline: one call per card and 20 ms block.
//
// For every line of the card: the FSK and DTMF working frames (power-of-two
// gains), the voice level, DTMF digits and caller-ID bytes collected into the
// channel's buffers, and for recorded or tapped lines the 34-byte RecordFrame.
// Once per call the audio monitor frame; every 51st call of a card family the
// voice history of all channels.
//
// Serialisation: the working frames, the monitor buffer, the monitor gain
// state and the call counters are shared by all cards, so DataProcCard takes
// one process-wide mutex for the whole call. The transports of one bus serve
// their cards one after the other, so the mutex is normally uncontended; it
// only makes overlapping calls (a bridge library that runs the interrupt
// routines of two cards on two threads) wait for each other.
//
// Detectors: the voice level, DTMF detector and FSK decoder of all lines of
// the card run side by side in vector lanes (line_lanes.h), with results and
// states exactly those of the one-line steps; the one-line entries
// (DtmfDetect, FskDecode) take over when a test stands in for them or the
// talk-off guard is on.
//
// Gain codes: 0..7 select the shifts of the gain table; a code above 7
// (the settings reader accepts any byte) is taken as 7, the strongest
// attenuation of the table, so a too-large setting still yields a defined,
// quiet working frame instead of stale samples.
#include "core/dsp/pipeline.h"

#include <cstring>
#include <mutex>

#include "cardcore/cardcore.h"
#include "core/cards/card_family.h"
#include "core/cid/calls.h"
#include "core/dsp/agc.h"
#include "core/dsp/dtmf.h"
#include "core/dsp/fsk.h"
#include "core/dsp/line_lanes.h"
#include "core/dsp/pipeline_detectors.h"
#include "core/dsp/record.h"
#include "core/record/record_format.h"
#include "core/state/driver_state.h"

namespace cardcore {

static_assert(sizeof(DspDriverFields::card_encoders) / sizeof(LaneFrameEncoder*) == kMaxCards);
static_assert(kMaxEncoderLanes == kMaxLinesPerCard, "one encoder lane per line of a card");

PipelineDetectors g_pipeline_detectors = {DtmfDetect, FskDecode};

namespace {


constexpr uint8_t kMaxGainCode = 7;
constexpr int kFskUnityCode = 3;   // FSK path: code 3 copies, each step below doubles
constexpr int kDtmfUnityCode = 1;  // DTMF path: code 1 copies
constexpr uint32_t kHistoryEvery = 50;  // the history advances when a counter passes this
constexpr uint8_t kTypeSingleMessage = 0x04;
constexpr uint8_t kTypeMultipleMessage = 0x80;

// Bits of hook_history (1 = on-hook reading, bit 0 newest).
constexpr uint32_t kOnHookRecentMask = 0x7;       // IsOnHook: the three newest readings
constexpr uint32_t kThresholdWindowMask = 0xFFFF; // digit threshold: the 16 newest

// The working-frame shift of a gain code: in * 2^(unity - code), left shifts
// wrapping in 16 bits, right shifts arithmetic.
int GainShift(uint8_t code, int unity) { return unity - (code > kMaxGainCode ? kMaxGainCode : code); }

// The counts are also cleared by the resets on the supervising thread, so a
// value is published with a compare-and-swap of the count it was stored at.
// A digit that meets a reset goes to the start of the buffer (it arrived after
// the reset); caller-ID bytes that meet one are dropped with the rest of their
// frame, as they belong to the message that was just discarded.

void CollectDigit(ChannelState& c, uint8_t code) {
  c.dtmf_timer.reset(1);  // restarted also when the buffer is full
  uint16_t n = c.dtmf_count.load();
  while (n < kDigitCapacity) {
    c.dtmf_digits[n].store(code);
    if (c.dtmf_count.compare_exchange(n, static_cast<uint16_t>(n + 1), std::memory_order_release)) return;
  }
}

// Decoder output is kept from the first message-type byte of a message on;
// once a message is being collected every byte is appended.
void CollectCallerIdBytes(ChannelState& c, const uint8_t* bytes, uint32_t n) {
  uint16_t at = c.fsk_count.load();
  uint32_t first = 0;
  if (at == 0) {
    while (first < n && bytes[first] != kTypeSingleMessage && bytes[first] != kTypeMultipleMessage) ++first;
  }
  for (uint32_t i = first; i < n && at < kCallerIdCapacity; ++i) {
    c.fsk_bytes[at].store(bytes[i]);
    uint16_t expected = at;
    if (!c.fsk_count.compare_exchange(expected, static_cast<uint16_t>(at + 1), std::memory_order_release)) {
      return;  // reset meanwhile
    }
    ++at;
  }
}

bool OnHookBits(uint32_t hook_history) { return (hook_history & kOnHookRecentMask) == kOnHookRecentMask; }

// The record frames of one card's recorded or tapped lines (bits of
// `lanes`), encoded together, then delivered line by line.
void EncodeAndDeliver(LaneFrameEncoder* encoder, uint32_t start, uint32_t lanes, const int16_t* const* pcm) {
  if (encoder == nullptr) return;
  uint8_t frames[kMaxEncoderLanes][kCodecFrameSize];
  uint8_t* out[kMaxEncoderLanes];
  for (uint32_t i = 0; i < kMaxEncoderLanes; ++i) out[i] = frames[i];
  encoder->encode(lanes, pcm, out);
  for (uint32_t i = 0; i < kMaxEncoderLanes; ++i) {
    if ((lanes & (1u << i)) == 0) continue;
    ChannelState& c = g_driver.channel_table[(start + i) & 0xFFFF];
    uint8_t record[kRecordFrameSize];
    BuildRecord(frames[i], OnHookBits(c.hook_history.load()), record);
    DeliverRecordFrame(c, record);
  }
}

void WriteMonitorFrame(const int16_t* samples) {
  for (uint32_t i = 0; i < kFrameSamples; ++i) {
    const uint32_t s = static_cast<uint16_t>(samples[i]);
    g_driver.monitor_frame[i].store(s | (s << 16));
  }
}

void DataProcCardLocked(uint32_t card) {
  DriverState& d = g_driver;
  CardRecord& rec = d.card_table[card];
  const CardConfig& cfg = d.config;
  uint32_t lines = rec.channel_count.load();
  if (lines > kMaxLinesPerCard) lines = kMaxLinesPerCard;
  const uint32_t start = rec.start_ch.load();
  const uint32_t monitored = d.audio_monitor_channel.load();

  // The detectors run in lanes (line_lanes.h) unless a test stands in for
  // them or the talk-off guard, which needs the one-line detector, is on.
  const bool in_lanes =
      g_pipeline_detectors.dtmf == DtmfDetect && g_pipeline_detectors.fsk == FskDecode && !DtmfGuardOn();

  // A: working frames (the lanes scale the input themselves) and the
  // monitored line's audio.
  bool monitor_here = false;
  const int fsk_shift = GainShift(cfg.cid_rcv_gain, kFskUnityCode);
  int dtmf_shift[kMaxLinesPerCard] = {};
  for (uint32_t i = 0; i < lines; ++i) {
    const uint32_t ch = (start + i) & 0xFFFF;
    if (ch >= kMaxChannels) continue;
    const int16_t* x = rec.input_frames[i];
    const uint8_t dtmf_gain = d.channel_table[ch].hook_history.load() != 0 ? cfg.cid_rcv_gain : cfg.dial_rcv_gain;
    dtmf_shift[i] = GainShift(dtmf_gain, kDtmfUnityCode);
    if (!in_lanes) {
      ScaleWorkingFrame(x, d.fsk_frames[i], static_cast<int>(kFrameSamples), fsk_shift);
      ScaleWorkingFrame(x, d.dtmf_frames[i], static_cast<int>(kFrameSamples), dtmf_shift[i]);
    }
    if (ch == monitored) {
      std::memcpy(d.monitor_buffer, x, sizeof(d.monitor_buffer));
      monitor_here = true;
    }
  }

  // B: the audio monitor frame.
  if (monitor_here) {
    for (uint32_t pass = 0; pass < cfg.agc_mode; ++pass) AgcProcess(&d.monitor_agc, d.monitor_buffer, kFrameSamples);
    WriteMonitorFrame(d.monitor_buffer);
  } else if (monitored == kNoMonitorChannel) {
    for (auto& pair : d.monitor_frame) pair.store(0);
  }

  // C: voice level, digits, caller-ID bytes; the record frames of the lines
  // that want one are encoded together after the loop. In lanes, the
  // detectors of all lines run first (each line's pending decoder reset taken
  // just before), then each line's results are collected in line order.
  LaneResult found[kMaxLinesPerCard];
  uint8_t fsk_phase[kMaxLinesPerCard] = {};
  if (in_lanes) {
    LaneLine lane[kMaxLinesPerCard];
    uint32_t mask = 0;
    for (uint32_t i = 0; i < lines; ++i) {
      const uint32_t ch = (start + i) & 0xFFFF;
      if (ch >= kMaxChannels) continue;
      FskTakeResetRequest(ch);
      fsk_phase[i] = FskPhase(d.fsk_state[ch]);
      lane[i].dtmf = &d.dtmf_state[ch];
      lane[i].fsk = &d.fsk_state[ch];
      lane[i].dtmf_params = DtmfParamsOf(ch);
      lane[i].input = rec.input_frames[i];
      lane[i].fsk_shift = static_cast<int8_t>(fsk_shift);
      lane[i].dtmf_shift = static_cast<int8_t>(dtmf_shift[i]);
      mask |= 1u << i;
    }
    RunLineLanes(mask, lane, static_cast<int>(kFrameSamples), found);
  }
  uint32_t record_lanes = 0;
  const int16_t* record_pcm[kMaxEncoderLanes] = {};
  for (uint32_t i = 0; i < lines; ++i) {
    const uint32_t ch = (start + i) & 0xFFFF;
    if (ch >= kMaxChannels) continue;
    ChannelState& c = d.channel_table[ch];
    const int16_t* x = rec.input_frames[i];

    const uint16_t level = in_lanes ? found[i].level : CalcVoiceLevel(x, static_cast<int16_t>(kFrameSamples));
    c.VoiceActiveValue.store(level);
    if (level > c.voice_threshold) c.voice_seen |= 1;

    const uint16_t threshold =
        (c.hook_history.load() & kThresholdWindowMask) != 0 ? cfg.cid_rcv_threshold : cfg.dial_rcv_threshold;
    const uint8_t code = in_lanes ? found[i].digit
                                  : g_pipeline_detectors.dtmf(static_cast<int16_t>(ch), d.dtmf_frames[i],
                                                              static_cast<int16_t>(kFrameSamples));
    if (code != kDtmfNoDigit && level > threshold) CollectDigit(c, code);

    uint32_t fsk_cnt = 0;
    const uint8_t* fsk_bytes = d.fsk_out;
    if (in_lanes) {
      fsk_cnt = found[i].fsk_count;
      fsk_bytes = found[i].fsk_bytes;
      // The mark-run watch counts zero crossings of the working frame.
      if (fsk_phase[i] == 1) ScaleWorkingFrame(x, d.fsk_frames[i], static_cast<int>(kFrameSamples), fsk_shift);
    } else {
      fsk_phase[i] = FskPhase(d.fsk_state[ch]);
      fsk_cnt = g_pipeline_detectors.fsk(static_cast<int16_t>(ch), d.fsk_frames[i],
                                         static_cast<int16_t>(kFrameSamples), d.fsk_out);
      if (fsk_cnt > sizeof(d.fsk_out)) fsk_cnt = sizeof(d.fsk_out);
    }
    WatchFskFrame(ch, c, fsk_phase[i], d.fsk_state[ch], d.fsk_frames[i], kFrameSamples);
    if (fsk_cnt > 0) CollectCallerIdBytes(c, fsk_bytes, fsk_cnt);

    if (RecordFrameWanted(c)) {
      record_lanes |= 1u << i;
      record_pcm[i] = x;
    }
  }
  if (record_lanes != 0) EncodeAndDeliver(d.card_encoders[card], start, record_lanes, record_pcm);

  // D: the family's call counter and the voice history.
  uint32_t& counter = TraitsOfType(rec.type_code.load()).call_counter != 0 ? d.calls_newer_usb : d.calls_older;
  if (++counter > kHistoryEvery) {
    counter = 0;
    UpdateVoiceHistory();
  }
}

}  // namespace

void DataProcCard(uint32_t card) {
  if (card >= kMaxCards) return;
  std::lock_guard<std::mutex> hold(g_driver.pipeline_lock);
  DataProcCardLocked(card);
}

void DataProcInitial() {
  // Fresh codec states for the session. The previous session's pipeline and
  // audio monitor have stopped, so no thread uses the old states any more.
  DriverState& d = g_driver;
  delete d.playback_decoder;
  d.playback_decoder = MakeFrameDecoder().release();
  for (auto& e : d.card_encoders) {
    delete e;
    e = MakeLaneFrameEncoder().release();
  }
}

uint16_t CalcVoiceLevel(const int16_t* samples, int16_t count) {
  if (samples == nullptr || count <= 0) return 0;
  uint32_t sum = 0;
  for (int16_t i = 0; i < count; ++i) {
    const int32_t x = samples[i];
    sum += static_cast<uint32_t>(x < 0 ? -x : x);
  }
  const uint32_t level = (3u * sum) >> 9;
  return static_cast<uint16_t>(level > 0xFFFF ? 0xFFFF : level);
}

void UpdateVoiceHistory() {
  const uint32_t total = ChannelsInUse();
  for (uint32_t ch = 0; ch < total; ++ch) {
    ChannelState& c = g_driver.channel_table[ch];
    uint32_t h = c.voice_history.load() << 1;
    if (c.voice_seen != 0) {
      h |= 1;
      c.voice_seen = 0;
    }
    c.voice_history.store(h);
  }
}

}  // namespace cardcore

extern "C" int IsOnHook(uint32_t channel) {
  if (channel >= cardcore::kMaxChannels) return 0;
  return cardcore::OnHookBits(cardcore::g_driver.channel_table[channel].hook_history.load()) ? 1 : 0;
}
