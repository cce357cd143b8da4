#include "platform/sim/usb_card_model.h"

namespace plat::sim {

void UsbCardModel::Bind(const CardSetup* setup) {
  setup_ = setup;
  wiring_ = UsbWiring(setup->lines);
  block_bytes_ = UsbBlockBytes(setup->lines);
  for (int l = 0; l < 16; ++l) render_[l].Bind(&setup->line[l]);
}

int UsbCardModel::Records(double now_ms, uint8_t (*out)[8]) {
  const CardSetup& s = *setup_;
  if (!id_sent_ && !s.id_missing && now_ms >= start_ms_ + s.id_delay_ms) {
    UsbIdRecord(s.id_family, s.id_lines, out[0]);
    id_sent_ = true;
    return 1;
  }
  if (!id_sent_ && !s.id_missing) return 0;
  uint8_t by_pos[16];
  for (int p = 0; p < 16; ++p) by_pos[p] = BlockReading(CardLineVolts(s, WiredLine(wiring_, p), now_ms));
  return UsbReadingRecords(s.lines, by_pos, out);
}

void UsbCardModel::Block(uint64_t k, uint8_t* out) {
  LineSamples samples[16];
  for (int l = 0; l < setup_->lines; ++l) render_[l].Render(k, samples[l]);
  EncodeUsbBlock(setup_->lines, samples, out);
}

}  // namespace plat::sim
