// Fixed-point helpers shared by the DTMF detector and the FSK decoder.
#pragma once

#include <cstdint>

namespace cardcore {

// Q15 restoring division: a * 32768 / b for 0 < a < b; 0 for a == 0;
// 0x7FFF for a >= b; prints a message and gives 0 for b == 0.
int16_t DivQ15(int16_t a, int16_t b);

}  // namespace cardcore
