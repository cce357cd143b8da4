#include "core/cards/card_family.h"

namespace cardcore {
namespace {

constexpr FamilyTraits kFamilies[kFamilyCount] = {
    {CardFamily::kOlderPci, CardBus::kPci, LineScheme::kPerTick, kTickConversion,
     /*channel_type=*/0, /*call_counter=*/0, /*has_processor=*/false, 0.0f, 1, /*supervision_ms=*/20},
    {CardFamily::kNewerPci, CardBus::kPci, LineScheme::kPciBlock, kBlockConversion,
     /*channel_type=*/1, /*call_counter=*/1, /*has_processor=*/true, 255.0f, 4, /*supervision_ms=*/60},
    {CardFamily::kUsb, CardBus::kUsb, LineScheme::kUsbBlock, kBlockConversion,
     /*channel_type=*/1, /*call_counter=*/1, /*has_processor=*/false, 200.0f, 1, /*supervision_ms=*/80},
};

constexpr uint32_t kUsbUnit = 64;

constexpr CardTypeRow kCardTypes[] = {
    // Older PCI family: the identification byte is the type code.
    {0x23, CardFamily::kOlderPci, 8, kOlderSampleAreaBytes, kLineOrder1, 16},   // '#'
    {0x43, CardFamily::kOlderPci, 8, kOlderSampleAreaBytes, kLineOrder1, 16},   // 'C'
    {0x81, CardFamily::kOlderPci, 8, kOlderSampleAreaBytes, kLineOrder1, 16},
    {0x83, CardFamily::kOlderPci, 8, kOlderSampleAreaBytes, kLineOrder1, 16},
    {0x25, CardFamily::kOlderPci, 4, kOlderSampleAreaBytes, kLineOrder1, 16},   // '%'
    {0x45, CardFamily::kOlderPci, 4, kOlderSampleAreaBytes, kLineOrder1, 16},   // 'E'
    {0x85, CardFamily::kOlderPci, 4, kOlderSampleAreaBytes, kLineOrder1, 16},
    {0x24, CardFamily::kOlderPci, 16, kOlderSampleAreaBytes, kLineOrder2, 16},  // '$'
    {0x44, CardFamily::kOlderPci, 16, kOlderSampleAreaBytes, kLineOrder2, 16},  // 'D'
    {0x84, CardFamily::kOlderPci, 16, kOlderSampleAreaBytes, kLineOrder2, 16},
    {0x82, CardFamily::kOlderPci, 16, kOlderSampleAreaBytes, kLineOrder3, 16},
    // Newer PCI family: the type follows from the line count in the card's text.
    {0x61, CardFamily::kNewerPci, 4, NewerFamilyBlockBytes(4), nullptr, 0},        // 'a'
    {0x62, CardFamily::kNewerPci, 8, NewerFamilyBlockBytes(8), kLineOrder1, 0},    // 'b': the card's rows only
    {0x63, CardFamily::kNewerPci, 16, NewerFamilyBlockBytes(16), kLineOrder2, 16}, // 'c': all 16 rows
    // USB cards: family byte 9; 16 lines give the bare family code.
    {0x91, CardFamily::kUsb, 1, 10 * kUsbUnit, nullptr, 0},
    {0x92, CardFamily::kUsb, 2, 10 * kUsbUnit, nullptr, 0},
    {0x94, CardFamily::kUsb, 4, 20 * kUsbUnit, nullptr, 0},
    {0x98, CardFamily::kUsb, 8, 40 * kUsbUnit, nullptr, 0},
    {0x90, CardFamily::kUsb, 16, 40 * kUsbUnit, kLineOrder4, 16},
};

static_assert(NewerFamilyBlockBytes(4) == 1308 && NewerFamilyBlockBytes(8) == 2608 &&
              NewerFamilyBlockBytes(16) == 5200);

constexpr bool RowsAgreeWithFamilies() {
  for (uint32_t f = 0; f < kFamilyCount; ++f) {
    if (static_cast<uint32_t>(kFamilies[f].family) != f) return false;
  }
  for (const CardTypeRow& r : kCardTypes) {
    const uint8_t nibble = r.type_code >> 4;
    const CardFamily by_nibble =
        nibble == 6 ? CardFamily::kNewerPci : nibble == 9 ? CardFamily::kUsb : CardFamily::kOlderPci;
    if (by_nibble != r.family || r.lines == 0 || r.lines > 16) return false;
    if (r.order_positions != 0 && r.order_positions != 16) return false;
  }
  return true;
}
static_assert(RowsAgreeWithFamilies(), "a type row's code must name its family, with 1..16 lines");

}  // namespace

CardFamily FamilyOf(uint8_t type_code) {
  switch (type_code >> 4) {
    case 6: return CardFamily::kNewerPci;
    case 9: return CardFamily::kUsb;
    default: return CardFamily::kOlderPci;
  }
}

const FamilyTraits& TraitsOf(CardFamily family) { return kFamilies[static_cast<uint32_t>(family)]; }

const CardTypeRow* FindCardType(uint8_t type_code) {
  for (const CardTypeRow& r : kCardTypes) {
    if (r.type_code == type_code) return &r;
  }
  return nullptr;
}

uint8_t NewerTypeForLines(uint32_t lines) {
  for (const CardTypeRow& r : kCardTypes) {
    if (r.family == CardFamily::kNewerPci && r.lines == lines) return r.type_code;
  }
  return kTypeUnknown;
}

uint8_t OlderLinesForIdByte(uint8_t id) {
  const CardTypeRow* r = FindCardType(id);
  return r != nullptr && r->family == CardFamily::kOlderPci ? r->lines : 0;
}

const CardTypeRow* UsbLayoutForLines(uint32_t lines) {
  for (const CardTypeRow& r : kCardTypes) {
    if (r.family == CardFamily::kUsb && r.lines == lines) return &r;
  }
  return nullptr;
}

}  // namespace cardcore
