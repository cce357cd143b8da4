// G.711 A-law expansion to the 16-bit linear scale (the 13-bit decoder output × 8).
#include "core/dsp/alaw.h"

#include "core/state/driver_state.h"

namespace cardcore {

int16_t AlawToLinear(uint8_t code) {
  const uint32_t x = code ^ 0x55u;          // undo the even-bit inversion of the line code
  const uint32_t segment = (x >> 4) & 7u;   // bits 6..4
  const uint32_t step = x & 0x0Fu;          // bits 3..0
  // Midpoint of the decision interval: segment 0 is linear, the others double per segment.
  const int32_t magnitude = segment == 0 ? static_cast<int32_t>(16 * step + 8)
                                         : static_cast<int32_t>((2 * step + 33) << (segment + 2));
  return static_cast<int16_t>((x & 0x80u) ? magnitude : -magnitude);  // bit 7 set = positive
}

void BuildAlawTable() {
  for (uint32_t i = 0; i < 256; ++i) {
    g_driver.alaw_table[i] = AlawToLinear(static_cast<uint8_t>(i));
  }
}

}  // namespace cardcore
