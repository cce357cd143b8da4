// Line supervision: voltage conversion, per-tick and block supervision,
// block measurement and display, channel-type report.
//
// Threads: every entry but ReportChannelTypes runs on the thread that delivers
// the card's readings, one card at a time per thread, without a lock:
//   SuperviseTickSingle   PCI interrupt routine (older family, one reading per block)
//   SuperviseTickDual     ADC timer callback (older family, second reading 10 ms later)
//   MeasurePciBlock       PCI interrupt routine (newer family, every third block)
//   MeasureUsbBlock       USB library thread (after every sixteenth reading record)
//   UpdateRingSwing, SuperviseBlock   the end of either measurement
// A call touches only its card's record (working sets, swing_ticks) and the
// line fields of that card's channels; dtmf_count and dtmf_timer are shared
// with the pipeline. ReportChannelTypes runs on the application thread inside
// BeginCard, before the cards run.
//
// Bounds: at most 16 lines of a card are handled whatever channel_count says,
// channels at or above 256 are skipped, and card indices above 15 are ignored.
#pragma once

#include <cstdint>

namespace cardcore {

struct CardRecord;

// One supervision tick of an older-family card: conversion, then hook, open,
// ring-by-level and ring-by-swing detection with their events.
void SuperviseTickSingle(uint32_t card);
void SuperviseTickDual(uint32_t card);
// Block supervision from the LineExtremes of the card's last measurement.
void UpdateRingSwing(uint32_t card);
void SuperviseBlock(uint32_t card);
// The same on a card record the caller already holds.
void UpdateRingSwing(const CardRecord& rec);
void SuperviseBlock(const CardRecord& rec);
// One measurement of 15 readings per line, display lines, then the block
// supervision above.
void MeasurePciBlock(uint32_t card);
void MeasureUsbBlock(uint32_t card);
// Prints each card's type code and marks its channels' channel_type.
void ReportChannelTypes();

}  // namespace cardcore
