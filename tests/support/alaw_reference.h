// G.711 A-law expansion written from the rule itself, as the oracle of the
// tests that check decoded samples.
#pragma once

#include <cstdint>

namespace testsupport {

// Even bits are inverted on the line; then sign (bit 7, 1 = positive),
// segment (bits 6..4) and step (bits 3..0); the 13-bit decoder value is
// scaled to 16 bits (times 8).
inline int16_t ReferenceAlaw(uint8_t code) {
  const uint8_t v = code ^ 0x55;
  const int segment = (v >> 4) & 7;
  const int step = v & 0x0F;
  const int magnitude = 8 * (segment == 0 ? (step << 1) + 1 : ((step << 1) + 33) << (segment - 1));
  return static_cast<int16_t>((v & 0x80) ? magnitude : -magnitude);
}

}  // namespace testsupport
