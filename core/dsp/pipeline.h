// Channel frame pipeline and record frames.
// Thread: DataProcCard runs on the card's transport thread; calls for
// different cards are serialised inside (one process-wide lock), so they never
// overlap. DataProcInitial runs on the application thread inside BeginCard,
// before the cards start.
#pragma once

#include <cstdint>

namespace cardcore {

void DataProcCard(uint32_t card);
void DataProcInitial();
uint16_t CalcVoiceLevel(const int16_t* samples, int16_t count);
void UpdateVoiceHistory();

}  // namespace cardcore
