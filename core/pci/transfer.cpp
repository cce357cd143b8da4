// PCI interrupt service: reads a card's block, unpacks its samples into
// input_frames, stages its voltage readings, checks its framing, and hands the
// card to line supervision and the channel pipeline.
//
// Everything here runs on the bridge library's thread, inside the card's
// interrupt routine; nothing allocates and nothing takes a lock.
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/cards/card_family.h"
#include "core/dsp/pipeline.h"
#include "core/line/line.h"
#include "core/pci/card_ports.h"
#include "core/pci/ch365_api.h"
#include "core/pci/pci.h"
#include "core/simd/transpose_sse2.h"
#include "core/state/driver_state.h"

namespace cardcore {

PciCallOuts DefaultPciCallOuts() {
  return PciCallOuts{SuperviseTickSingle, SuperviseTickDual, MeasurePciBlock, DataProcCard};
}

PciCallOuts g_pci_callouts = {SuperviseTickSingle, SuperviseTickDual, MeasurePciBlock, DataProcCard};

uint8_t g_pci_block_buffer[16][kPciBlockBufferBytes] = {};

namespace {

constexpr uint32_t kOlderPiece = 160;    // one older-family sample piece
constexpr uint32_t kOlderArea = 2560;    // 160 groups of 16 A-law codes
constexpr uint32_t kAdcWordSize = 4;
constexpr uint32_t kReadingsPerBlock = 5;
constexpr uint32_t kGroupsPerMeasure = 3;

// Newer family, 16 lines: five chunks of 32 sample groups and 16 status bytes.
constexpr uint32_t kChunkCount = 5;
constexpr uint32_t kChunkGroups = 32;
constexpr uint32_t kChunkBytes = kChunkGroups * 16 * 2 + 16;  // 1040
constexpr uint32_t kBlock16Bytes = kChunkCount * kChunkBytes; // 5200
static_assert(kBlock16Bytes == kNewerChunkedBlockBytes);

// Slot of each word of a sample group, by line count.
constexpr uint8_t kWordSlots4[4] = {1, 3, 0, 2};
constexpr uint8_t kWordSlots8[8] = {1, 3, 5, 7, 0, 2, 4, 6};
constexpr uint8_t kWordSlots16[16] = {1, 5, 9, 13, 3, 7, 11, 15, 0, 4, 8, 12, 2, 6, 10, 14};

// The trailer of a well-framed 4- or 8-line block begins 0x55 0xAA.
constexpr uint8_t kTrailerMark0 = 0x55;
constexpr uint8_t kTrailerMark1 = 0xAA;

static_assert(kBlock16Bytes == 5200);
static_assert(kBlock16Bytes <= kPciBlockBufferBytes);

inline int16_t WordAt(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline bool IsFourOrEight(uint32_t lines) { return lines == 4 || lines == 8; }

// Reads `groups` sample groups of `width` words starting at `src` into the
// slots named by `slots`, from sample `first` on.
void SpreadGroups(CardRecord& card, const uint8_t* src, uint32_t groups, uint32_t first, const uint8_t* slots,
                  uint32_t width) {
  uint32_t n = 0;
  if (width % 8 == 0) {
    // Eight groups of eight words at a time, turned over (the words are
    // little-endian, as the CPU loads them).
    static_assert(std::endian::native == std::endian::little);
    for (; n + 8 <= groups; n += 8) {
      for (uint32_t w0 = 0; w0 < width; w0 += 8) {
        __m128i r[8], out[8];
        for (uint32_t g = 0; g < 8; ++g) r[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * (width * (n + g) + w0)));
        simd::Transpose8(r, out);
        for (uint32_t w = 0; w < 8; ++w) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(&card.input_frames[slots[w0 + w]][first + n]), out[w]);
        }
      }
    }
  }
  for (; n < groups; ++n) {
    const uint8_t* group = src + 2 * width * n;
    for (uint32_t w = 0; w < width; ++w) card.input_frames[slots[w]][first + n] = WordAt(group + 2 * w);
  }
}

// The service of each family works on the card record its entry looked up;
// the card index stays for the bridge calls and the call-outs.
void UnpackOlder(CardRecord& c, const uint8_t* block);
void UnpackNewer(CardRecord& c, const uint8_t* block);

int ServeOlder(uint32_t card, CardRecord& c) {
  uint8_t* const block = g_pci_block_buffer[card];
  const uint32_t lines = c.channel_count.load();
  g_driver.intcnt.fetch_add(1, std::memory_order_relaxed);
  c.block_count.store(c.block_count.load() + 1);

  g_ch365.WriteIoByte(card, c.io_base + kRewindPort, 0);
  // 4 and 8 lines: eight pieces with a word each, then the rest in one
  // piece; the eight words serve both converter halves. 16 lines (and any
  // unknown count): sixteen pieces with a word each.
  const uint32_t pieces = IsFourOrEight(lines) ? 8 : 16;
  for (uint32_t i = 0; i < pieces; ++i) {
    g_ch365.AccessBlock(card, kModeSampleRead, 0, block + kOlderPiece * i, kOlderPiece);
    g_ch365.AccessBlock(card, kModeIoRead, c.io_base, c.adc_words + kAdcWordSize * i, kAdcWordSize);
  }
  if (pieces == 8) {
    g_ch365.AccessBlock(card, kModeSampleRead, 0, block + 8 * kOlderPiece, kOlderArea - 8 * kOlderPiece);
    std::memcpy(c.adc_words + 8 * kAdcWordSize, c.adc_words, 8 * kAdcWordSize);
  }

  UnpackOlder(c, block);

  if (g_driver.USED_card <= 1 && g_driver.config.line_type == 2) {
    // Dual-reading mode: supervision runs 10 ms later with a second reading.
    StartAdcTimer(card);
  } else {
    g_pci_callouts.supervise_single(card);
  }
  g_pci_callouts.process_card(card);
  return 1;
}

void UnpackOlder(CardRecord& c, const uint8_t* block) {
  const int16_t* table = g_driver.alaw_table;
  for (uint32_t n = 0; n < kFrameSamples; ++n) {
    const uint8_t* group = block + 16 * n;
    for (uint32_t k = 0; k < 16; ++k) c.input_frames[k][n] = table[group[k]];
  }
}

int ServeNewer(uint32_t card, CardRecord& c) {
  uint8_t* const block = g_pci_block_buffer[card];
  const uint32_t lines = c.channel_count.load();
  g_driver.intcnt.fetch_add(1, std::memory_order_relaxed);
  c.block_count.store(c.block_count.load() + 1);

  g_ch365.AccessBlock(card, kModeIoRead, c.io_base, block, NewerBlockLength(lines));
  if (IsFourOrEight(lines)) {
    std::memcpy(c.block_trailer, block + kNewerBytesPerLine * lines, sizeof(c.block_trailer));
  }

  UnpackNewer(c, block);

  // Five readings per line and block go to group adc_group of the staging
  // rows; three blocks fill bytes 0 to 14 of every row.
  const uint32_t base = kReadingsPerBlock * (c.adc_group % kGroupsPerMeasure);
  if (lines == 16) {
    for (uint32_t i = 0; i < 16; ++i) {
      for (uint32_t j = 0; j < kReadingsPerBlock; ++j) c.adc_staging[i][base + j] = c.status_bytes[16 * j + i];
    }
  } else if (kNewerBytesPerLine * lines <= kPciBlockBufferBytes) {
    // The registry never gives a newer card more than 16 lines; a card with
    // an unexpected count still stays inside its 16 staging rows.
    const uint32_t rows = std::min<uint32_t>(lines, kMaxLinesPerCard);
    const uint8_t* readings = block + kNewerSampleBytesPerLine * lines;
    for (uint32_t i = 0; i < rows; ++i) {
      for (uint32_t j = 0; j < kReadingsPerBlock; ++j) c.adc_staging[i][base + j] = readings[j * lines + i];
    }
  }

  const bool good = lines == 16 ? (c.sync_flags[0] == 0 && c.sync_flags[1] == 1)
                                : (c.block_trailer[0] == kTrailerMark0 && c.block_trailer[1] == kTrailerMark1);
  if (!good) c.block_error.reset(1);  // the block is used all the same; the watchdog restarts the card

  c.adc_group = c.adc_group + 1;
  if (c.adc_group >= kGroupsPerMeasure) {
    g_pci_callouts.measure_block(card);
    c.adc_group = 0;
  }
  g_pci_callouts.process_card(card);
  return 1;
}

void UnpackNewer(CardRecord& c, const uint8_t* block) {
  const uint32_t lines = c.channel_count.load();
  if (lines == 4) {
    SpreadGroups(c, block, kFrameSamples, 0, kWordSlots4, 4);
  } else if (lines == 8) {
    SpreadGroups(c, block, kFrameSamples, 0, kWordSlots8, 8);
  } else if (lines == 16) {
    for (uint32_t j = 0; j < kChunkCount; ++j) {
      const uint8_t* chunk = block + kChunkBytes * j;
      SpreadGroups(c, chunk, kChunkGroups, kChunkGroups * j, kWordSlots16, 16);
      std::memcpy(c.status_bytes + 16 * j, chunk + kChunkGroups * 16 * 2, 16);
    }
    // Framing summary: bit 0 of status byte 0 must be clear in every chunk,
    // bit 0 of status byte 1 set in every chunk.
    uint8_t any_first = 0;
    uint8_t all_second = 1;
    for (uint32_t j = 0; j < kChunkCount; ++j) {
      any_first = static_cast<uint8_t>(any_first | (c.status_bytes[16 * j] & 1));
      all_second = static_cast<uint8_t>(all_second & (c.status_bytes[16 * j + 1] & 1));
    }
    c.sync_flags[0] = any_first;
    c.sync_flags[1] = all_second;
  }
}

// The block service of each PCI family, by CardFamily.
using BlockTransfer = int (*)(uint32_t card, CardRecord& c);
constexpr BlockTransfer kFamilyTransfer[kFamilyCount] = {
    ServeOlder,  // kOlderPci
    ServeNewer,  // kNewerPci
    // A USB type code never comes from PCI discovery; should a PCI card
    // carry one, its interrupts are still served (as the older family), so
    // its block count and the watchdog stay true.
    ServeOlder,  // kUsb
};

void ServeCard(uint32_t card) noexcept {
  CardRecord& c = g_driver.card_table[card];
  kFamilyTransfer[static_cast<uint32_t>(FamilyOf(c.type_code.load()))](card, c);
}

template <uint32_t K>
void CardInterrupt() noexcept {
  ServeCard(K);
}

}  // namespace

const CH365_INT_ROUTINE kCardInterrupt[16] = {
    CardInterrupt<0>,  CardInterrupt<1>,  CardInterrupt<2>,  CardInterrupt<3>,
    CardInterrupt<4>,  CardInterrupt<5>,  CardInterrupt<6>,  CardInterrupt<7>,
    CardInterrupt<8>,  CardInterrupt<9>,  CardInterrupt<10>, CardInterrupt<11>,
    CardInterrupt<12>, CardInterrupt<13>, CardInterrupt<14>, CardInterrupt<15>,
};

uint32_t NewerBlockLength(uint32_t lines) {
  return std::min<uint32_t>(NewerFamilyBlockBytes(lines), kPciBlockBufferBytes);
}

int TransferOlderBlock(uint32_t card) { return ServeOlder(card, g_driver.card_table[card]); }
int TransferNewerBlock(uint32_t card) { return ServeNewer(card, g_driver.card_table[card]); }
void UnpackOlderSamples(uint32_t card) { UnpackOlder(g_driver.card_table[card], g_pci_block_buffer[card]); }
void UnpackNewerSamples(uint32_t card) { UnpackNewer(g_driver.card_table[card], g_pci_block_buffer[card]); }

}  // namespace cardcore
