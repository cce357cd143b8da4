// Console lines of line supervision: the per-tick trace, the raw reading line
// and the line-voltage lines of the block measurement.
//
// Threads: called on the thread that supervises or measures the card; each
// line reaches the console whole (plat::ConsolePrintf).
#pragma once

#include <cstdint>

namespace cardcore {

struct LineExtremes;

// "ADC_Data0=..." with line 0's reading, intcnt and the seconds it stands for.
void PrintTickTrace(int reading);
// "ADC＝..." with the first reading of MeasureRows 0 to 7.
void PrintBlockReadings(const uint8_t (&rows)[16][64]);
// Newer PCI card: "CardN MaxV1-8 ＝..." and, for 16 lines, "MaxVoltage9-15＝...".
void PrintPciLineVoltages(uint32_t card, uint32_t lines, const LineExtremes (&ex)[16]);
// USB card: "LineVoltage1-8 ＝..." and, for 16 lines, "LineVoltage9-15＝...".
void PrintUsbLineVoltages(uint32_t lines, const LineExtremes (&ex)[16]);

}  // namespace cardcore
