// Block line-voltage measurement of newer PCI cards and USB cards, and the
// channel-type report of the session start.
//
// Threads: MeasurePciBlock runs on the card's interrupt routine, MeasureUsbBlock
// on the USB library's thread; each uses only its own card's block working
// set. ReportChannelTypes runs on the application thread inside BeginCard.
#include <cstring>

#include "core/cards/card_family.h"
#include "core/line/display.h"
#include "core/line/line.h"
#include "core/line/voltage.h"
#include "core/state/driver_state.h"
#include "platform/console.h"

namespace cardcore {

namespace {

// Readings per line in one measurement.
constexpr uint32_t kMeasureLength = 15;

// Starting extremes of a family: anything measured lies strictly beyond them.
LineExtremes StartExtremes(const FamilyTraits& f) {
  const float x = f.measure_start_extreme;
  return LineExtremes{.max_abs = 0, .min_abs = x, .max_signed = -x, .min_signed = x};
}

void CopyRow(BlockWorkingSet& ws, uint32_t line, const uint8_t (&staging)[64]) {
  std::memcpy(ws.rows[line], staging, kMeasureLength);
}

// MeasureRows in line order from the staging rows (row r = converter
// position r): row i goes to line order[i] (to line i without a table).
void FillRows(CardRecord& rec, const uint8_t* order, uint32_t rows) {
  BlockWorkingSet& ws = rec.block_ws;
  for (uint32_t i = 0; i < rows; ++i) CopyRow(ws, order != nullptr ? order[i] : i, rec.adc_staging[i]);
}

// Rows a type's order covers on a card with n lines.
uint32_t OrderedRows(const CardTypeRow& layout, uint32_t n) {
  return layout.order_positions != 0 ? layout.order_positions : n;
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
  const FamilyTraits& family = TraitsOf(CardFamily::kNewerPci);
  // A type code without a newer-family layout leaves the rows as they were.
  const CardTypeRow* layout = FindCardType(rec.type_code.load());
  if (layout != nullptr && layout->family == CardFamily::kNewerPci) {
    FillRows(rec, layout->line_order, OrderedRows(*layout, n));
  }
  MeasureLines(rec.block_ws, n, StartExtremes(family));
  if (g_driver.show_adc.load() != 0) PrintBlockReadings(rec.block_ws.rows);
  if (g_driver.show_line_voltage.load() != 0 && rec.block_count.load() % family.display_every == 0) {
    PrintPciLineVoltages(card, n, rec.block_ws.extremes);
  }
  UpdateRingSwing(rec);
  SuperviseBlock(rec);
}

void MeasureUsbBlock(uint32_t card) {
  if (card >= kMaxCards) return;
  CardRecord& rec = g_driver.card_table[card];
  const uint32_t n = SupervisedLines(rec);
  // USB cards are known by their line count; a count without a layout reads straight.
  const CardTypeRow* layout = UsbLayoutForLines(n);
  if (layout != nullptr) {
    FillRows(rec, layout->line_order, OrderedRows(*layout, n));
  } else {
    FillRows(rec, nullptr, n);
  }
  MeasureLines(rec.block_ws, n, StartExtremes(TraitsOf(CardFamily::kUsb)));
  if (g_driver.show_adc.load() != 0) PrintBlockReadings(rec.block_ws.rows);
  if (g_driver.show_line_voltage.load() != 0) PrintUsbLineVoltages(n, rec.block_ws.extremes);
  UpdateRingSwing(rec);
  SuperviseBlock(rec);
}

void ReportChannelTypes() {
  const uint32_t cards = g_driver.USED_card < kMaxCards ? g_driver.USED_card : kMaxCards;
  for (uint32_t k = 0; k < cards; ++k) {
    const CardRecord& rec = g_driver.card_table[k];
    const uint8_t code = rec.type_code.load();
    const uint8_t t = TraitsOfType(code).channel_type;
    plat::ConsolePrintf("\ncard_type_x=%2x,channel_typey=%d", code, t);
    const uint32_t first = rec.start_ch.load();
    const uint32_t end = first + rec.channel_count.load();
    for (uint32_t ch = first; ch < end && ch < kMaxChannels; ++ch) {
      g_driver.channel_table[ch].channel_type.store(t);
    }
  }
}

}  // namespace cardcore
