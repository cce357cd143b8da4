// Feeds arbitrary bytes to the PCI transport as every card kind would send
// them, with arbitrary line counts and type codes, and checks that nothing is
// read into or written outside the areas meant for it.
//
// Input: byte 0 type code, byte 1 line count, byte 2 options (bit 0: run
// discovery first, bits 1-2: blocks to serve), then the bytes the bridge
// returns, served in order and repeated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/pci/ch365_api.h"
#include "core/pci/pci.h"
#include "core/state/driver_state.h"
#include "platform/console.h"

namespace {

using cardcore::g_driver;

const uint8_t* g_data = nullptr;
size_t g_size = 0;
size_t g_pos = 0;

uint8_t NextByte() {
  if (g_size == 0) return 0;
  const uint8_t b = g_data[g_pos % g_size];
  ++g_pos;
  return b;
}

bool Inside(const void* p, uint32_t length, const void* area, size_t area_size) {
  const auto* b = static_cast<const uint8_t*>(p);
  const auto* a = static_cast<const uint8_t*>(area);
  return b >= a && b + length <= a + area_size;
}

// A read may land in the card's block buffer or ADC words, or outside the
// driver state and the block buffers (a caller's local buffer); never across
// fields.
void CheckDestination(uint32_t index, const void* buffer, uint32_t length) {
  if (index >= cardcore::kMaxCards) __builtin_trap();
  const cardcore::CardRecord& c = g_driver.card_table[index];
  if (Inside(buffer, length, cardcore::g_pci_block_buffer[index], cardcore::kPciBlockBufferBytes)) return;
  if (Inside(buffer, length, c.adc_words, sizeof c.adc_words)) return;
  if (Inside(buffer, length, c.adc_words_late, sizeof c.adc_words_late)) return;
  const auto* b = static_cast<const uint8_t*>(buffer);
  const auto* blocks = reinterpret_cast<const uint8_t*>(cardcore::g_pci_block_buffer);
  if (b < blocks + sizeof(cardcore::g_pci_block_buffer) && b + length > blocks) __builtin_trap();  // another card's block
  const auto* d = reinterpret_cast<const uint8_t*>(&g_driver);
  if (b + length <= d || b >= d + sizeof(g_driver)) return;
  __builtin_trap();
}

intptr_t Open(uint32_t index, int, int) { return index == 0 ? 1 : -1; }
int IoBase(uint32_t, uint32_t* io) { *io = 0xD000; return 1; }
int MemBase(uint32_t, uint32_t* mem) { *mem = 0; return 1; }
int WriteIo(uint32_t index, uint32_t, uint8_t) { return index < cardcore::kMaxCards; }
int Access(uint32_t index, uint32_t, uint32_t, void* buffer, uint32_t length) {
  CheckDestination(index, buffer, length);
  auto* out = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < length; ++i) out[i] = NextByte();
  return 1;
}
int Control(uint32_t, uint32_t) { return 1; }
int IntCommand(uint32_t, const CH365_INT_COMMAND*, uint32_t) { return 1; }
int Routine(uint32_t, CH365_INT_ROUTINE) { return 1; }

void Ignore(uint32_t card) {
  if (card >= cardcore::kMaxCards) __builtin_trap();
}
void Quiet(const char*, size_t, void*) {}

constexpr int16_t kSentinel = 0x5A5A;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    cardcore::Ch365Api api{Open, IoBase, MemBase, WriteIo, Access, Control, IntCommand, Routine};
    cardcore::UseCh365Api(api);
    cardcore::g_pci_callouts = cardcore::PciCallOuts{Ignore, Ignore, Ignore, Ignore};
    plat::SetConsoleSink(Quiet, nullptr);
    // Waits end at once: the fuzzer is not here to measure time.
    g_driver.CountPerUs = 1e-6f;
    return true;
  }();
  (void)ready;
  if (size < 3) return 0;
  g_data = data + 3;
  g_size = size - 3;
  g_pos = 0;

  cardcore::CardRecord& c = g_driver.card_table[0];
  g_driver.USED_card = 1;
  g_driver.config.line_type = 1;
  c.io_base = 0xD000;
  if (data[2] & 1) cardcore::FindPciCards();  // identification from the bytes
  c.type_code.store(data[0]);
  c.channel_count.store(data[1]);
  for (auto& slot : c.input_frames) {
    for (int n = 160; n < 256; ++n) slot[n] = kSentinel;
  }
  std::memset(c.adc_staging, 0, sizeof c.adc_staging);

  const uint32_t blocks = 1 + ((data[2] >> 1) & 3);
  const uint32_t before = g_driver.intcnt.load();
  const uint32_t count_before = c.block_count.load();
  for (uint32_t b = 0; b < blocks; ++b) cardcore::kCardInterrupt[0]();
  cardcore::AdcTimerTick(1, 0, 0, 0, 0);
  cardcore::WatchdogTick(1, 0, 0, 0, 0);

  if (g_driver.intcnt.load() - before != blocks || c.block_count.load() - count_before != blocks) __builtin_trap();
  if (c.adc_group > 2) __builtin_trap();
  for (auto& slot : c.input_frames) {
    for (int n = 160; n < 256; ++n) {
      if (slot[n] != kSentinel) __builtin_trap();
    }
  }
  for (auto& row : c.adc_staging) {
    for (int n = 15; n < 64; ++n) {
      if (row[n] != 0) __builtin_trap();
    }
  }
  return 0;
}
