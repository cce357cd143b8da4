#include "core/line/voltage.h"

#include "core/state/driver_state.h"

namespace cardcore {

uint32_t SupervisedLines(const CardRecord& rec) {
  const uint32_t n = rec.channel_count.load();
  return n < kMaxLinesPerCard ? n : kMaxLinesPerCard;
}

void ConvertTickReadings(CardRecord& rec, bool dual, bool display_card) {
  TickWorkingSet& ws = rec.tick_ws;

  // Raw reading k is the fourth byte of ADC word k.
  for (uint32_t k = 0; k < 16; ++k) {
    ws.raw_a[k] = rec.adc_words[4 * k + 3];
    if (dual) ws.raw_b[k] = rec.adc_words_late[4 * k + 3];
  }

  // A type code outside the table (or of another family) leaves the line
  // readings as they were.
  const CardTypeRow* type = FindCardType(rec.type_code.load());
  if (type != nullptr && TraitsOf(type->family).scheme == LineScheme::kPerTick && type->line_order != nullptr) {
    for (uint32_t i = 0; i < 16; ++i) {
      ws.line_a[type->line_order[i]] = static_cast<int16_t>(ws.raw_a[i]);
      if (dual) ws.line_b[type->line_order[i]] = static_cast<int16_t>(ws.raw_b[i]);
    }
  }

  const uint32_t n = SupervisedLines(rec);
  for (uint32_t i = 0; i < n; ++i) {
    ws.volts_a[i] = TickVolts(ws.line_a[i]);
    if (dual) {
      ws.volts_b[i] = TickVolts(ws.line_b[i]);
    } else if (ws.volts_a[i] >= kSingleLiftFrom) {
      ws.volts_a[i] += kSingleLift;
    }
  }

  if (display_card && g_driver.show_line_voltage.load() != 0) {
    const float* shown = dual ? ws.volts_b : ws.volts_a;
    for (uint32_t i = 0; i < 16; ++i) g_driver.line_voltage_display[i].store(shown[i]);
  }
}

}  // namespace cardcore
