#include <cstring>

#include "core/cards/card_family.h"
#include "core/state/driver_state.h"
#include "core/usb/usb_block.h"


namespace cardcore {

namespace {

constexpr uint32_t kGroups = kFrameSamples;  // 160 sample groups per block

// Word k of a group belongs to local line kLines4[k] / kLines8[k]; byte j of a
// 16-line group to kLines16[j].
constexpr uint8_t kLines4[4] = {3, 1, 2, 0};
constexpr uint8_t kLines8[8] = {0, 2, 4, 6, 1, 3, 5, 7};
constexpr uint8_t kLines16[16] = {13, 12, 15, 14, 5, 4, 7, 6, 10, 11, 8, 9, 1, 0, 3, 2};

int16_t BigEndian(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
int16_t LittleEndian(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

}  // namespace

uint32_t UsbBlockUnits(uint32_t lines) {
  const CardTypeRow* layout = UsbLayoutForLines(lines);
  return layout != nullptr ? layout->block_bytes / kUsbUnitBytes : 0;
}

bool DecodeUsbBlock(uint32_t card, uint32_t lines, const uint8_t* block) {
  if (card >= kMaxCards) return false;
  return DecodeUsbBlock(g_driver.card_table[card], lines, block);
}

bool DecodeUsbBlock(CardRecord& card, uint32_t lines, const uint8_t* block) {
  const uint32_t units = UsbBlockUnits(lines);
  if (units == 0) return false;
  const uint32_t stride = units * kUsbUnitBytes / kGroups;
  auto& frames = card.input_frames;
  const uint8_t* g = block;
  switch (lines) {
    case 1:
      for (uint32_t n = 0; n < kGroups; ++n, g += stride) frames[0][n] = BigEndian(g);
      break;
    case 2:
      for (uint32_t n = 0; n < kGroups; ++n, g += stride) {
        frames[0][n] = BigEndian(g);
        frames[1][n] = BigEndian(g + 2);
      }
      break;
    case 4:
      for (uint32_t n = 0; n < kGroups; ++n, g += stride)
        for (uint32_t k = 0; k < 4; ++k) frames[kLines4[k]][n] = LittleEndian(g + 2 * k);
      break;
    case 8:
      for (uint32_t n = 0; n < kGroups; ++n, g += stride)
        for (uint32_t k = 0; k < 8; ++k) frames[kLines8[k]][n] = LittleEndian(g + 2 * k);
      break;
    case 16: {
      const int16_t* alaw = g_driver.alaw_table;
      for (uint32_t n = 0; n < kGroups; ++n, g += stride)
        for (uint32_t j = 0; j < 16; ++j) frames[kLines16[j]][n] = alaw[g[j]];
      break;
    }
  }
  return true;
}

}  // namespace cardcore
