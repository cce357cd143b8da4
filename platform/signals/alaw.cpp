// G.711 A-law encoder (the card side of the A-law expansion table).
#include "platform/signals/signals.h"

#include <array>

namespace plat::signals {
namespace {

uint8_t EncodeOne(int16_t sample) {
  int v = sample >> 3;  // 13-bit magnitude range
  uint8_t mask = 0xD5;  // sign bit set, even bits inverted
  if (v < 0) {
    mask = 0x55;
    v = -v - 1;
  }
  int seg = 0;
  while (seg < 8 && v > ((0x20 << seg) - 1)) ++seg;  // segment ends 0x1F, 0x3F, ..., 0xFFF
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = seg << 4;
  code |= (seg < 2 ? (v >> 1) : (v >> seg)) & 0x0F;
  return static_cast<uint8_t>(code ^ mask);
}

// Only the top 13 bits count: one entry per 13-bit value.
const std::array<uint8_t, 8192>& Table() {
  static const std::array<uint8_t, 8192> table = [] {
    std::array<uint8_t, 8192> t{};
    for (int v = -4096; v < 4096; ++v) t[static_cast<size_t>(v + 4096)] = EncodeOne(static_cast<int16_t>(v * 8));
    return t;
  }();
  return table;
}

}  // namespace

uint8_t AlawEncode(int16_t sample) { return Table()[static_cast<size_t>((sample >> 3) + 4096)]; }

void AlawEncode(const int16_t* in, uint8_t* out, size_t n) {
  const std::array<uint8_t, 8192>& t = Table();
  for (size_t i = 0; i < n; ++i) out[i] = t[static_cast<size_t>((in[i] >> 3) + 4096)];
}

}  // namespace plat::signals
