// Line voltage conversion: card type table, line-order tables, conversion
// constants and the per-tick conversion.
//
// Threads: ConvertTickReadings runs on the thread that supervises the card
// (PCI interrupt routine in the single-reading mode, ADC timer callback in the
// dual-reading mode). It writes only the card's own tick working set,
// line_voltage_display (card 0 only) and nothing else.
#pragma once

#include <cmath>
#include <cstdint>

namespace cardcore {

struct CardRecord;

// How a card delivers its line readings.
enum class LineScheme : uint8_t {
  kPerTick,   // older PCI family: one reading per line with every block
  kPciBlock,  // newer PCI family: rows of readings, measured every third block
  kUsbBlock,  // USB cards: rows of readings, measured every sixteenth record
};

// Line-order tables: entry i is the line index that receives converter
// position i. Remapping runs over i in ascending order, so where a table names
// a line twice (table 1) the later position wins.
inline constexpr uint8_t kLineOrder1[16] = {5, 3, 1, 7, 0, 6, 2, 4, 5, 3, 1, 7, 0, 6, 2, 4};
inline constexpr uint8_t kLineOrder2[16] = {6, 1, 0, 7, 2, 5, 3, 4, 14, 11, 10, 15, 8, 13, 9, 12};
inline constexpr uint8_t kLineOrder3[16] = {3, 1, 9, 11, 8, 10, 0, 2, 7, 5, 13, 15, 12, 14, 4, 6};
inline constexpr uint8_t kLineOrder4[16] = {10, 6, 2, 14, 0, 12, 4, 8, 7, 9, 13, 3, 15, 1, 11, 5};

// One row of the card type table. USB cards are not listed by code: their
// line count alone picks the order (table 4 for 16 lines, straight otherwise).
struct CardTypeEntry {
  uint8_t type_code;
  uint8_t lines;
  LineScheme scheme;
  const uint8_t* order;  // nullptr: row or position i is line i
};

// The entry of a PCI type code; nullptr for a code outside the table.
const CardTypeEntry* FindCardType(uint8_t type_code);

// Per-tick readings: 127 counts at 0 V, 2.42 counts per volt, magnitude only.
inline constexpr double kTickZeroReading = 127.0;
inline constexpr double kTickCountsPerVolt = 2.42;
// Block readings: 128 counts at 0 V, 1.28 counts per volt, signed.
inline constexpr double kBlockZeroReading = 128.0;
inline constexpr double kBlockCountsPerVolt = 1.28;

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
// supervised lines, the single-reading lift, and the display copy for card 0.
void ConvertTickReadings(uint32_t card, bool dual);

}  // namespace cardcore
