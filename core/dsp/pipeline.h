// Channel frame pipeline and record frames.
// Thread: DataProcCard runs on the card's transport thread; calls never overlap.
#pragma once

#include <cstdint>

namespace cardcore {

void DataProcCard(uint32_t card);
void DataProcInitial();
uint16_t CalcVoiceLevel(const int16_t* samples, int16_t count);
void UpdateVoiceHistory();

}  // namespace cardcore
