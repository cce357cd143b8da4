// Line supervision: voltage conversion, per-tick and block supervision,
// block measurement and display, channel-type report.
//
// Threads: called on the thread that delivers the card's readings (PCI
// interrupt routine, ADC timer callback, USB library thread).
#pragma once

#include <cstdint>

namespace cardcore {

void SuperviseTickSingle(uint32_t card);
void SuperviseTickDual(uint32_t card);
void UpdateRingSwing(uint32_t card);
void SuperviseBlock(uint32_t card);
void MeasurePciBlock(uint32_t card);
void MeasureUsbBlock(uint32_t card);
void ReportChannelTypes();

}  // namespace cardcore
