// What a USB card sends, from the card's side: after its start command the
// identification record and then reading records on the interrupt pipe, one
// step every 5 ms, and an audio block on the upload pipe every 20 ms.
//
// Used by the simulated USB bridge and by the tests that emulate a card at the
// USB device level. Not thread-safe: one owner serialises the calls.
#ifndef PLAT_SIM_USB_CARD_MODEL_H
#define PLAT_SIM_USB_CARD_MODEL_H

#include <cstddef>
#include <cstdint>

#include "platform/sim/card_formats.h"
#include "platform/sim/line_model.h"
#include "platform/sim/scenario.h"

namespace plat::sim {

class UsbCardModel {
 public:
  static constexpr double kStepMs = 5.0;  // one reading (16 lines: one pair of records) per step
  static constexpr int kStepsPerBlock = 4;

  void Bind(const CardSetup* setup);
  const CardSetup& setup() const { return *setup_; }
  size_t block_bytes() const { return block_bytes_; }

  // The start command (also the restart of a stalled card).
  void Start(double now_ms) {
    started_ = true;
    id_sent_ = false;
    start_ms_ = now_ms;
  }
  void Stop() { started_ = false; }
  bool started() const { return started_; }
  // Whether the card sends at scenario time now_ms (started before it).
  bool Active(double now_ms) const { return started_ && now_ms > start_ms_; }
  // The records of the step at now_ms, into out (room for 2); their count.
  int Records(double now_ms, uint8_t (*out)[8]);
  // Audio block k (block_bytes() bytes); blocks are asked for in ascending order.
  void Block(uint64_t k, uint8_t* out);

 private:
  const CardSetup* setup_ = nullptr;
  const uint8_t* wiring_ = nullptr;
  size_t block_bytes_ = 0;
  bool started_ = false;
  bool id_sent_ = false;
  double start_ms_ = 0;
  LineRenderer render_[16];
};

}  // namespace plat::sim

#endif
