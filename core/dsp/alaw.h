// G.711 A-law expansion.
#pragma once

#include <cstdint>

namespace cardcore {

int16_t AlawToLinear(uint8_t code);
// alaw_table[i] = AlawToLinear(i) for every code.
void BuildAlawTable();

}  // namespace cardcore
