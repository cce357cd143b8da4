// Line voltage conversion: the per-tick conversion of older PCI cards, by
// the line orders and conversions of the card table (core/cards).
//
// Threads: ConvertTickReadings runs on the thread that supervises the card
// (PCI interrupt routine in the single-reading mode, ADC timer callback in the
// dual-reading mode). It writes only the card's own tick working set,
// line_voltage_display (card 0 only) and nothing else.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/cards/card_family.h"

namespace cardcore {

struct CardRecord;

// The conversions of the card families (core/cards/card_family.h).
inline constexpr double kTickZeroReading = kTickConversion.zero_reading;
inline constexpr double kTickCountsPerVolt = kTickConversion.counts_per_volt;
inline constexpr double kBlockZeroReading = kBlockConversion.zero_reading;
inline constexpr double kBlockCountsPerVolt = kBlockConversion.counts_per_volt;

// Single-reading mode: volts of at least 2.5 are raised by 2.0.
inline constexpr float kSingleLiftFrom = 2.5f;
inline constexpr float kSingleLift = 2.0f;

// The arithmetic is done in double precision and the result kept as float.
inline float TickVolts(int reading) {
  return static_cast<float>(std::fabs((reading - kTickZeroReading) / kTickCountsPerVolt));
}
inline float BlockSignedVolts(int reading) {
  return static_cast<float>((reading - kBlockZeroReading) / kBlockCountsPerVolt);
}

// Lines to supervise on a card: channel_count, never more than the 16 lines a
// card's tables hold.
uint32_t SupervisedLines(const CardRecord& rec);

// Fills the card's tick working set from adc_words (and adc_words_late when
// dual): raw readings, line readings after the line-order table (a type code
// outside the table leaves the line readings as they were), line volts for the
// supervised lines, the single-reading lift, and the display copy when
// display_card (card 0).
void ConvertTickReadings(CardRecord& rec, bool dual, bool display_card);

}  // namespace cardcore
