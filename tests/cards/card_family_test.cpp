// The card table: what identification makes of a card and how each family is
// driven, for every code and line count.
#include "core/cards/card_family.h"

#include <gtest/gtest.h>

#include <map>

#include "core/usb/usb_block.h"

namespace cardcore {
namespace {

TEST(CardTable, IdentificationOfEveryCodeAndLineCount) {
  // Older PCI cards: identification byte -> lines (0 = not a card type).
  const std::map<uint8_t, uint8_t> older = {{0x23, 8},  {0x43, 8},  {0x81, 8},  {0x83, 8},  {0x24, 16}, {0x44, 16},
                                            {0x82, 16}, {0x84, 16}, {0x25, 4},  {0x45, 4},  {0x85, 4}};
  for (uint32_t id = 0; id < 256; ++id) {
    const auto it = older.find(static_cast<uint8_t>(id));
    EXPECT_EQ(OlderLinesForIdByte(static_cast<uint8_t>(id)), it == older.end() ? 0 : it->second) << "id 0x" << std::hex << id;
  }
  // Newer PCI cards: lines from the text -> type code; USB: lines -> 64-byte units.
  const std::map<uint32_t, uint8_t> newer = {{4, 0x61}, {8, 0x62}, {16, 0x63}};
  const std::map<uint32_t, uint32_t> usb_units = {{1, 10}, {2, 10}, {4, 20}, {8, 40}, {16, 40}};
  for (uint32_t lines = 0; lines < 100; ++lines) {
    const auto n = newer.find(lines);
    EXPECT_EQ(NewerTypeForLines(lines), n == newer.end() ? kTypeUnknown : n->second) << "lines " << lines;
    const auto u = usb_units.find(lines);
    EXPECT_EQ(UsbBlockUnits(lines), u == usb_units.end() ? 0u : u->second) << "lines " << lines;
  }
  EXPECT_EQ(FindCardType(0x61)->block_bytes, 1308u);
  EXPECT_EQ(FindCardType(0x62)->block_bytes, 2608u);
  EXPECT_EQ(FindCardType(0x63)->block_bytes, 5200u);
}

TEST(CardTable, FamilyTraitsDriveEachFamilyAsBefore) {
  struct Case {
    uint8_t code;
    CardFamily family;
    CardBus bus;
    LineScheme scheme;
    uint8_t channel_type;
    bool processor;
  } cases[] = {
      {0x23, CardFamily::kOlderPci, CardBus::kPci, LineScheme::kPerTick, 0, false},
      {0xFF, CardFamily::kOlderPci, CardBus::kPci, LineScheme::kPerTick, 0, false},
      {0x61, CardFamily::kNewerPci, CardBus::kPci, LineScheme::kPciBlock, 1, true},
      {0x6F, CardFamily::kNewerPci, CardBus::kPci, LineScheme::kPciBlock, 1, true},
      {0x90, CardFamily::kUsb, CardBus::kUsb, LineScheme::kUsbBlock, 1, false},
      {0x98, CardFamily::kUsb, CardBus::kUsb, LineScheme::kUsbBlock, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << int(c.code));
    const FamilyTraits& t = TraitsOfType(c.code);
    EXPECT_EQ(t.family, c.family);
    EXPECT_EQ(t.bus, c.bus);
    EXPECT_EQ(t.scheme, c.scheme);
    EXPECT_EQ(t.channel_type, c.channel_type);
    EXPECT_EQ(t.has_processor, c.processor);
    EXPECT_EQ(t.volts.zero_reading, c.scheme == LineScheme::kPerTick ? 127.0 : 128.0);
  }
}

}  // namespace
}  // namespace cardcore
