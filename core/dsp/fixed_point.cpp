#include "core/dsp/fixed_point.h"

#include "platform/console.h"

namespace cardcore {

int16_t DivQ15(int16_t a, int16_t b) {
  if (b == 0) {
    plat::ConsolePrintf("Division by 0, Fatal error!\n");
    return 0;
  }
  if (a == 0) return 0;
  if (a >= b) return 0x7FFF;
  // The remainder is a 32-bit register that wraps; only its low 16 bits take
  // part in the comparison.
  uint32_t remainder = static_cast<uint32_t>(int32_t{a});
  int32_t quotient = 0;
  for (int step = 0; step < 15; ++step) {
    remainder <<= 1;
    quotient <<= 1;
    if (static_cast<int16_t>(remainder & 0xFFFFu) >= b) {
      remainder -= static_cast<uint32_t>(static_cast<int32_t>(b));
      quotient += 1;
    }
  }
  return static_cast<int16_t>(quotient);
}

}  // namespace cardcore
