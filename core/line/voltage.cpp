#include "core/line/voltage.h"

#include "core/session/driver_state.h"

namespace cardcore {

namespace {

constexpr CardTypeEntry kCardTypes[] = {
    {0x23, 8, LineScheme::kPerTick, kLineOrder1},   // '#'
    {0x43, 8, LineScheme::kPerTick, kLineOrder1},   // 'C'
    {0x81, 8, LineScheme::kPerTick, kLineOrder1},
    {0x83, 8, LineScheme::kPerTick, kLineOrder1},
    {0x25, 4, LineScheme::kPerTick, kLineOrder1},   // '%'
    {0x45, 4, LineScheme::kPerTick, kLineOrder1},   // 'E'
    {0x85, 4, LineScheme::kPerTick, kLineOrder1},
    {0x24, 16, LineScheme::kPerTick, kLineOrder2},  // '$'
    {0x44, 16, LineScheme::kPerTick, kLineOrder2},  // 'D'
    {0x84, 16, LineScheme::kPerTick, kLineOrder2},
    {0x82, 16, LineScheme::kPerTick, kLineOrder3},
    {0x61, 4, LineScheme::kPciBlock, nullptr},      // 'a'
    {0x62, 8, LineScheme::kPciBlock, kLineOrder1},  // 'b': rows 0..7 only
    {0x63, 16, LineScheme::kPciBlock, kLineOrder2}, // 'c': all 16 rows
};

}  // namespace

const CardTypeEntry* FindCardType(uint8_t type_code) {
  for (const CardTypeEntry& e : kCardTypes) {
    if (e.type_code == type_code) return &e;
  }
  return nullptr;
}

uint32_t SupervisedLines(const CardRecord& rec) {
  const uint32_t n = rec.channel_count;
  return n < kMaxLinesPerCard ? n : kMaxLinesPerCard;
}

void ConvertTickReadings(uint32_t card, bool dual) {
  CardRecord& rec = g_driver.card_table[card];
  TickWorkingSet& ws = rec.tick_ws;

  // Raw reading k is the fourth byte of ADC word k.
  for (uint32_t k = 0; k < 16; ++k) {
    ws.raw_a[k] = rec.adc_words[4 * k + 3];
    if (dual) ws.raw_b[k] = rec.adc_words_late[4 * k + 3];
  }

  const CardTypeEntry* type = FindCardType(rec.type_code);
  if (type != nullptr && type->scheme == LineScheme::kPerTick) {
    for (uint32_t i = 0; i < 16; ++i) {
      ws.line_a[type->order[i]] = static_cast<int16_t>(ws.raw_a[i]);
      if (dual) ws.line_b[type->order[i]] = static_cast<int16_t>(ws.raw_b[i]);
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

  if (card == 0 && g_driver.show_line_voltage != 0) {
    const float* shown = dual ? ws.volts_b : ws.volts_a;
    for (uint32_t i = 0; i < 16; ++i) g_driver.line_voltage_display[i] = shown[i];
  }
}

}  // namespace cardcore
