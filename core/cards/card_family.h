// Card families and card types: everything the core knows about a kind of card.
//
// A card's type code (CardRecord::type_code) picks its family by the high
// nibble: 6 = newer PCI family, 9 = USB card, any other value = older PCI
// family. The family says how the card is driven (bus, how its line readings
// arrive, how they convert to volts, whether it has a processor to start,
// stop and restart); the type row says what one kind of card of the family
// looks like (lines, block length, the order in which its converter delivers
// the lines).
//
// Adding a family: a CardFamily value, a row in kFamilies (card_family.cpp),
// its type rows, and its block unpacker in the transport. Adding a type of a
// known family: a row in kCardTypes.
//
// This header is a floor: it depends on nothing of the core.
#pragma once

#include <cstdint>

namespace cardcore {

inline constexpr uint8_t kTypeUnknown = 0xFF;   // type_code of a card not identified

enum class CardFamily : uint8_t {
  kOlderPci,  // interrupts when armed; A-law samples; one reading per line and block
  kNewerPci,  // on-card processor; linear samples; rows of readings with every block
  kUsb,       // CH372 device; blocks polled by the reader thread; reading records
};
inline constexpr uint32_t kFamilyCount = 3;

enum class CardBus : uint8_t { kPci, kUsb };

// How a card delivers its line readings.
enum class LineScheme : uint8_t {
  kPerTick,   // older PCI family: one reading per line with every block
  kPciBlock,  // newer PCI family: rows of readings, measured every third block
  kUsbBlock,  // USB cards: rows of readings, measured every sixteenth record
};

// reading -> volts: (reading - zero_reading) / counts_per_volt.
struct VoltageConversion {
  double zero_reading;
  double counts_per_volt;
};
// Per-tick readings: 127 counts at 0 V, 2.42 counts per volt, magnitude only.
inline constexpr VoltageConversion kTickConversion{127.0, 2.42};
// Block readings: 128 counts at 0 V, 1.28 counts per volt, signed.
inline constexpr VoltageConversion kBlockConversion{128.0, 1.28};

struct FamilyTraits {
  CardFamily family;
  CardBus bus;
  LineScheme scheme;
  VoltageConversion volts;
  uint8_t channel_type;        // what ReportChannelTypes gives the family's channels
  uint8_t call_counter;        // which pipeline call counter the family advances (0 or 1)
  bool has_processor;          // started, halted and restarted through the control lines
  float measure_start_extreme; // block measurement: the starting minimum (max starts at its negative or 0)
  uint32_t display_every;      // block measurement: voltages shown when block_count % this == 0 (1 = always)
  uint32_t supervision_ms;     // card time between two supervision steps of a line (20 ms per
                               // block; newer PCI every third block; USB every 16 readings of 5 ms)
};

// Family of a type code, from its high nibble.
CardFamily FamilyOf(uint8_t type_code);
const FamilyTraits& TraitsOf(CardFamily family);
inline const FamilyTraits& TraitsOfType(uint8_t type_code) { return TraitsOf(FamilyOf(type_code)); }

inline bool IsNewerPciType(uint8_t type_code) { return FamilyOf(type_code) == CardFamily::kNewerPci; }
inline bool IsUsbType(uint8_t type_code) { return FamilyOf(type_code) == CardFamily::kUsb; }

// Line-order tables: entry i is the line index that receives converter
// position (or staging row) i. Remapping runs over i in ascending order, so
// where a table names a line twice (table 1) the later position wins.
inline constexpr uint8_t kLineOrder1[16] = {5, 3, 1, 7, 0, 6, 2, 4, 5, 3, 1, 7, 0, 6, 2, 4};
inline constexpr uint8_t kLineOrder2[16] = {6, 1, 0, 7, 2, 5, 3, 4, 14, 11, 10, 15, 8, 13, 9, 12};
inline constexpr uint8_t kLineOrder3[16] = {3, 1, 9, 11, 8, 10, 0, 2, 7, 5, 13, 15, 12, 14, 4, 6};
inline constexpr uint8_t kLineOrder4[16] = {10, 6, 2, 14, 0, 12, 4, 8, 7, 9, 13, 3, 15, 1, 11, 5};

// Newer PCI family blocks: 16 lines come in five 1040-byte chunks (32 sample
// groups of 16 words, then 16 status bytes); 4 and 8 lines come as 320 sample
// bytes per line, 5 readings per line and the 8-byte trailer.
inline constexpr uint32_t kNewerChunkedBlockBytes = 5 * (32 * 16 * 2 + 16);  // 5200
inline constexpr uint32_t kNewerSampleBytesPerLine = 320;  // 160 samples of 2 bytes
inline constexpr uint32_t kNewerReadingBytesPerLine = 5;
inline constexpr uint32_t kNewerBytesPerLine = kNewerSampleBytesPerLine + kNewerReadingBytesPerLine;  // 325
inline constexpr uint32_t kNewerTrailerBytes = 8;
// Bytes of one newer-family block for a card with `lines` lines.
inline constexpr uint32_t NewerFamilyBlockBytes(uint32_t lines) {
  return lines == 16 ? kNewerChunkedBlockBytes : kNewerBytesPerLine * lines + kNewerTrailerBytes;
}
// Older PCI family: the sample area of a block (160 groups of 16 A-law codes).
inline constexpr uint32_t kOlderSampleAreaBytes = 2560;

struct CardTypeRow {
  uint8_t type_code;
  CardFamily family;
  uint8_t lines;
  uint32_t block_bytes;        // one block's samples as the card delivers them
  const uint8_t* line_order;   // nullptr: position or row i is line i
  uint8_t order_positions;     // positions remapped: 16 = all, 0 = the card's lines
};

// The row of a type code; nullptr for a code outside the table. USB cards are
// listed under the codes their identification gives with family byte 9.
const CardTypeRow* FindCardType(uint8_t type_code);

// The type of a newer PCI card with `lines` lines; kTypeUnknown for a count
// the family does not make.
uint8_t NewerTypeForLines(uint32_t lines);
// Lines of an older PCI card whose identification byte is `id` (the byte is
// its type code); 0 when the byte is not a known type.
uint8_t OlderLinesForIdByte(uint8_t id);
// The USB layout for `lines` lines (USB cards are known by their line count,
// whatever family byte they report); nullptr when no USB card has that count.
const CardTypeRow* UsbLayoutForLines(uint32_t lines);

}  // namespace cardcore
