// USB block decoding: one block of each layout into a card's input_frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/state/driver_state.h"
#include "core/usb/usb_block.h"

namespace {

void BM_DecodeUsbBlock(benchmark::State& state) {
  const uint32_t lines = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> block(cardcore::UsbBlockUnits(lines) * cardcore::kUsbUnitBytes);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 37 + 11);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cardcore::DecodeUsbBlock(0, lines, block.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_DecodeUsbBlock)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16);

}  // namespace
