// Cost of the channel pipeline: one DataProcCard call for a 16-line card with
// both detectors on every line, without recording, with all 16 lines recorded
// (to a file, and onto a full device), the GSM encoder alone, and a block of
// 16 fully recorded 16-line cards.
//
// Budgets per 16-line card block: under 0.4 ms without recording, under 1 ms
// with all lines recorded; 16 recorded cards must fit well inside 20 ms.
#include <benchmark/benchmark.h>
#include <spandsp.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cardcore/cardcore.h"
#include "core/dsp/dtmf.h"
#include "core/dsp/fsk.h"
#include "core/dsp/pipeline.h"
#include "core/dsp/pipeline_detectors.h"
#include "core/record/record_format.h"
#include "core/state/driver_state.h"

namespace {

using cardcore::g_driver;

constexpr int kLoopFrames = 50;  // one second of signal per line, replayed

// Per line a second of line signal: speech-like tones and noise, with a DTMF
// burst on some lines and a caller-ID burst on others, so that the detectors
// see their real work.
std::vector<int16_t> LineSignal(uint32_t line) {
  std::vector<int16_t> s(160 * kLoopFrames);
  awgn_state_t* noise = awgn_init_dbm0(nullptr, 1234 + line, -40.0f);
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = double(i) / 8000.0;
    const double v = 3000 * std::sin(2 * M_PI * (180 + 10 * line) * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) +
                     1500 * std::sin(2 * M_PI * 900 * t);
    s[i] = static_cast<int16_t>(v + awgn(noise));
  }
  awgn_free(noise);
  if (line % 4 == 1) {
    dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
    dtmf_tx_put(tx, "159#", 4);
    int16_t buf[160];
    size_t at = 0;
    int n;
    while ((n = dtmf_tx(tx, buf, 160)) > 0 && at + n <= s.size()) {
      std::memcpy(&s[at], buf, n * sizeof(int16_t));
      at += n;
    }
    dtmf_tx_free(tx);
  } else if (line % 4 == 2) {
    adsi_tx_state_t* tx = adsi_tx_init(nullptr, ADSI_STANDARD_CLASS);
    uint8_t msg[64];
    int len = adsi_add_field(tx, msg, -1, CLASS_SDMF_CALLERID, nullptr, 0);
    len = adsi_add_field(tx, msg, len, 0, reinterpret_cast<const uint8_t*>("12181403"), 8);
    len = adsi_add_field(tx, msg, len, 0, reinterpret_cast<const uint8_t*>("5551234567"), 10);
    adsi_tx_put_message(tx, msg, len);
    int16_t buf[160];
    size_t at = 0;
    int n;
    while ((n = adsi_tx(tx, buf, 160)) > 0 && at + n <= s.size()) {
      std::memcpy(&s[at], buf, n * sizeof(int16_t));
      at += n;
    }
    adsi_tx_free(tx);
  }
  return s;
}

std::vector<std::vector<int16_t>> g_signals;

void SetUpSession(uint32_t cards) {
  if (g_signals.empty()) {
    for (uint32_t i = 0; i < 16; ++i) g_signals.push_back(LineSignal(i));
  }
  for (uint32_t k = 0; k < cards; ++k) {
    auto& rec = g_driver.card_table[k];
    rec.channel_count.store(16);
    rec.type_code.store(0x61);
    rec.start_ch.store(static_cast<uint16_t>(16 * k));
  }
  g_driver.USED_card = cards;
  g_driver.total_channels.store(16 * cards);
  for (uint32_t ch = 0; ch < 16 * cards; ++ch) {
    auto& c = g_driver.channel_table[ch];
    c.hook_history.store(0xFFFFFFFFu);
    c.dtmf_block_len.store(cardcore::kDtmfBlockShort);  // as the session start leaves it
    c.voice_threshold = 150;
    c.record_handle.store(nullptr);
    c.monitor_tap.enabled.store(0);
    cardcore::DtmfInit(&g_driver.dtmf_state[ch]);
    cardcore::FskReset(ch);
  }
  g_driver.audio_monitor_channel.store(3);
  g_driver.config = cardcore::CardConfig{};
  g_driver.config.agc_mode = 1;
  cardcore::DataProcInitial();
}

void LoadFrame(uint32_t cards, int frame) {
  for (uint32_t k = 0; k < cards; ++k) {
    for (uint32_t i = 0; i < 16; ++i) {
      std::memcpy(g_driver.card_table[k].input_frames[i], &g_signals[i][160 * frame], 320);
    }
  }
}

void RecordAll(uint32_t cards, const std::string& path) {
  for (uint32_t ch = 0; ch < 16 * cards; ++ch) OpenRecordFile(ch, path.c_str());
}

void CloseAll(uint32_t cards) {
  for (uint32_t ch = 0; ch < 16 * cards; ++ch) CloseRecordFile(ch);
}

std::string TempPath() { return "/tmp/cardcore_bench_" + std::to_string(getpid()) + ".gsm"; }

uint8_t NoDigit(int16_t, const int16_t*, int16_t) { return 0xFF; }
uint8_t NoBytes(int16_t, const int16_t*, int16_t, uint8_t*) { return 0; }

// Mode 0: no recording; 1: all 16 lines recorded to a file; 2: onto /dev/full;
// 3: no recording and both detectors left out (the pipeline's own share).
void BM_DataProcCard16Lines(benchmark::State& state) {
  SetUpSession(1);
  const cardcore::PipelineDetectors detectors = cardcore::g_pipeline_detectors;
  if (state.range(0) == 3) cardcore::g_pipeline_detectors = {NoDigit, NoBytes};
  const std::string path = TempPath();
  if (state.range(0) == 1) RecordAll(1, path);
  if (state.range(0) == 2) RecordAll(1, "/dev/full");
  int frame = 0;
  for (auto _ : state) {
    LoadFrame(1, frame);  // the transport's copy of the block, 5 KB: a fraction of a microsecond
    frame = (frame + 1) % kLoopFrames;
    cardcore::DataProcCard(0);
  }
  CloseAll(1);
  std::remove(path.c_str());
  cardcore::g_pipeline_detectors = detectors;
  static const char* const kLabels[] = {"no recording", "16 lines recorded", "16 lines onto /dev/full",
                                        "no recording, detectors left out"};
  state.SetLabel(kLabels[state.range(0)]);
}
BENCHMARK(BM_DataProcCard16Lines)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_GsmEncodeFrame(benchmark::State& state) {
  if (g_signals.empty()) SetUpSession(1);
  const std::unique_ptr<cardcore::FrameEncoder> encoder = cardcore::MakeFrameEncoder();
  uint8_t out[cardcore::kCodecFrameSize];
  int frame = 0;
  std::vector<int16_t> x(160);
  for (auto _ : state) {
    std::memcpy(x.data(), &g_signals[0][160 * frame], 320);
    frame = (frame + 1) % kLoopFrames;
    encoder->encode(x.data(), out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GsmEncodeFrame)->Unit(benchmark::kMicrosecond);

// One 20 ms block period of 16 cards with 16 recorded lines each.
void BM_Block16CardsAllRecorded(benchmark::State& state) {
  SetUpSession(16);
  const std::string path = TempPath();
  RecordAll(16, path);
  int frame = 0;
  for (auto _ : state) {
    LoadFrame(16, frame);
    frame = (frame + 1) % kLoopFrames;
    for (uint32_t k = 0; k < 16; ++k) cardcore::DataProcCard(k);
  }
  CloseAll(16);
  std::remove(path.c_str());
}
BENCHMARK(BM_Block16CardsAllRecorded)->Unit(benchmark::kMillisecond);

}  // namespace
