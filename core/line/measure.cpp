// Block line-voltage measurement of newer PCI cards and USB cards, and the
// channel-type report of the session start.
//
// Threads: MeasurePciBlock runs on the card's interrupt routine, MeasureUsbBlock
// on the USB library's thread; each uses only its own card's block working
// set. ReportChannelTypes runs on the application thread inside BeginCard.
#include <cstring>

#include "core/line/display.h"
#include "core/line/line.h"
#include "core/line/voltage.h"
#include "core/session/driver_state.h"
#include "platform/console.h"

namespace cardcore {

namespace {

// Readings per line in one measurement.
constexpr uint32_t kMeasureLength = 15;

// A newer PCI card measures every third block and shows its voltages when
// its block count is a multiple of 4, i.e. once every twelve blocks.
constexpr uint32_t kPciDisplayEvery = 4;

// Starting extremes: anything measured lies strictly beyond them.
constexpr LineExtremes kPciStart{.max_abs = 0, .min_abs = 255, .max_signed = -255, .min_signed = 255};
constexpr LineExtremes kUsbStart{.max_abs = 0, .min_abs = 200, .max_signed = -200, .min_signed = 200};

void CopyRow(BlockWorkingSet& ws, uint32_t line, const uint8_t (&staging)[64]) {
  std::memcpy(ws.rows[line], staging, kMeasureLength);
}

// MeasureRows in line order from the staging rows (row r = converter position r).
void FillPciRows(CardRecord& rec, uint32_t n) {
  BlockWorkingSet& ws = rec.block_ws;
  switch (rec.type_code) {
    case 0x61:  // 'a': row i is line i
      for (uint32_t i = 0; i < n; ++i) CopyRow(ws, i, rec.adc_staging[i]);
      break;
    case 0x62:  // 'b': table 1 over the card's lines
      for (uint32_t i = 0; i < n; ++i) CopyRow(ws, kLineOrder1[i], rec.adc_staging[i]);
      break;
    case 0x63:  // 'c': table 2 over all 16 rows
      for (uint32_t i = 0; i < 16; ++i) CopyRow(ws, kLineOrder2[i], rec.adc_staging[i]);
      break;
    default:  // unknown layout: the rows stay as they were
      break;
  }
}

void FillUsbRows(CardRecord& rec, uint32_t n) {
  BlockWorkingSet& ws = rec.block_ws;
  if (n == 16) {
    for (uint32_t i = 0; i < 16; ++i) CopyRow(ws, kLineOrder4[i], rec.adc_staging[i]);
  } else {
    for (uint32_t i = 0; i < n; ++i) CopyRow(ws, i, rec.adc_staging[i]);
  }
}

// Volts and extremes of lines 0..n-1; lines n..15 read as 0.
void MeasureLines(BlockWorkingSet& ws, uint32_t n, const LineExtremes& start) {
  for (uint32_t i = 0; i < n; ++i) {
    LineExtremes ex = start;
    for (uint32_t j = 0; j < kMeasureLength; ++j) {
      const float s = BlockSignedVolts(ws.rows[i][j]);
      const float a = s < 0 ? -s : s;
      ws.signed_volts[i][j] = s;
      ws.abs_volts[i][j] = a;
      if (s < ex.min_signed) ex.min_signed = s;
      if (s > ex.max_signed) ex.max_signed = s;
      if (a < ex.min_abs) ex.min_abs = a;
      if (a > ex.max_abs) ex.max_abs = a;
    }
    ws.extremes[i] = ex;
  }
  for (uint32_t i = n; i < 16; ++i) {
    ws.extremes[i] = LineExtremes{};
    for (uint32_t j = 0; j < kMeasureLength; ++j) ws.abs_volts[i][j] = 0;
  }
}

}  // namespace

void MeasurePciBlock(uint32_t card) {
  if (card >= kMaxCards) return;
  CardRecord& rec = g_driver.card_table[card];
  const uint32_t n = SupervisedLines(rec);
  FillPciRows(rec, n);
  MeasureLines(rec.block_ws, n, kPciStart);
  if (g_driver.show_adc != 0) PrintBlockReadings(rec.block_ws.rows);
  if (g_driver.show_line_voltage != 0 && rec.block_count % kPciDisplayEvery == 0) {
    PrintPciLineVoltages(card, n, rec.block_ws.extremes);
  }
  UpdateRingSwing(card);
  SuperviseBlock(card);
}

void MeasureUsbBlock(uint32_t card) {
  if (card >= kMaxCards) return;
  CardRecord& rec = g_driver.card_table[card];
  const uint32_t n = SupervisedLines(rec);
  FillUsbRows(rec, n);
  MeasureLines(rec.block_ws, n, kUsbStart);
  if (g_driver.show_adc != 0) PrintBlockReadings(rec.block_ws.rows);
  if (g_driver.show_line_voltage != 0) PrintUsbLineVoltages(n, rec.block_ws.extremes);
  UpdateRingSwing(card);
  SuperviseBlock(card);
}

void ReportChannelTypes() {
  const uint32_t cards = g_driver.USED_card < kMaxCards ? g_driver.USED_card : kMaxCards;
  for (uint32_t k = 0; k < cards; ++k) {
    const CardRecord& rec = g_driver.card_table[k];
    const uint8_t code = rec.type_code;
    const uint8_t t = (IsNewerPciType(code) || IsUsbType(code)) ? 1 : 0;
    plat::ConsolePrintf("\ncard_type_x=%2x,channel_typey=%d", code, t);
    const uint32_t first = rec.start_ch;
    const uint32_t end = first + rec.channel_count;
    for (uint32_t ch = first; ch < end && ch < kMaxChannels; ++ch) {
      g_driver.channel_table[ch].channel_type = t;
    }
  }
}

}  // namespace cardcore
