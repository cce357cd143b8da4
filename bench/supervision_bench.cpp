// Cost of line supervision per step with its call tracking: a 16-line older
// card per tick and a 16-line USB card per measurement, every line ringing
// and receiving a caller-ID message or digits (the tracking parses what
// arrived at each step), against the same card with idle lines.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "cardcore/cardcore.h"
#include "core/cid/calls.h"
#include "core/line/line.h"
#include "core/state/driver_state.h"

namespace {

using cardcore::g_driver;

constexpr uint32_t kCard = 0;
constexpr uint32_t kLines = 16;

// A 30-byte parameter message that arrives three bytes per step, as the
// decoder delivers it; then the channel's bytes are cleared and it starts again.
constexpr uint8_t kMessage[30] = {0x80, 0x1B, 0x01, 0x08, '1', '2', '1', '8', '1', '4', '0', '5',
                                  0x02, 0x0B, '0', '2', '5', '8', '7', '6', '5', '4', '3', '2', '1',
                                  0x07, 0x02, 'Z', 'S', 0x00};

void Prepare(uint8_t type_code) {
  g_driver.total_channels.store(kLines);
  cardcore::CardRecord& rec = g_driver.card_table[kCard];
  rec.type_code.store(type_code);
  rec.channel_count.store(kLines);
  rec.start_ch.store(0);
  cardcore::CallsBeginSession();
  SetCallEvents(1);
  for (uint32_t ch = 0; ch < kLines; ++ch) {
    cardcore::ChannelState& c = g_driver.channel_table[ch];
    c.hook_history.store(0xFFFFFFFF);
    c.fsk_count.reset(0);
    c.dtmf_count.reset(0);
  }
}

// busy: every line rings (swinging readings) and gets three caller-ID bytes a step.
void Feed(bool busy, uint32_t step, bool block) {
  cardcore::CardRecord& rec = g_driver.card_table[kCard];
  for (uint32_t i = 0; i < kLines; ++i) {
    const uint8_t hi = block ? 189 : 243, swing_lo = block ? 60 : 100;
    if (block) {
      for (uint32_t j = 0; j < 15; ++j) rec.adc_staging[i][j] = busy && (j % 2) ? swing_lo : hi;
    } else {
      rec.adc_words[4 * i + 3] = busy && (step % 2) ? swing_lo : hi;
    }
    if (!busy) continue;
    cardcore::ChannelState& c = g_driver.channel_table[i];
    uint16_t n = c.fsk_count.load();
    if (n + 3u > sizeof(kMessage)) {
      ResetCidReceive(i);
      n = 0;
    }
    for (uint32_t k = 0; k < 3; ++k) c.fsk_bytes[n + k].store(kMessage[n + k]);
    c.fsk_count.reset(static_cast<uint16_t>(n + 3), std::memory_order_release);
  }
}

void BM_SuperviseTick16Lines(benchmark::State& state) {
  Prepare(0x24);  // older family, 16 lines
  const bool busy = state.range(0) != 0;
  uint32_t step = 0;
  for (auto _ : state) {
    Feed(busy, ++step, false);
    cardcore::SuperviseTickSingle(kCard);
  }
  SetCallEvents(0);
}
BENCHMARK(BM_SuperviseTick16Lines)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SuperviseUsbBlock16Lines(benchmark::State& state) {
  Prepare(0x90);  // USB, 16 lines
  const bool busy = state.range(0) != 0;
  uint32_t step = 0;
  for (auto _ : state) {
    Feed(busy, ++step, true);
    cardcore::MeasureUsbBlock(kCard);
  }
  SetCallEvents(0);
}
BENCHMARK(BM_SuperviseUsbBlock16Lines)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
