// Card and channel numbering.
//
// Channels follow the card order without gaps: card k's local line i is the
// absolute channel start_ch(k) + i. The channel table has 256 entries and a
// card has at most 16 lines, so a card whose reported line count exceeds 16,
// or would take the total past 256, has its channel_count limited to what fits
// (possibly 0). Every loop over a card's lines is bounded by channel_count, so
// no per-card or per-channel table is overrun whatever a card reports.
#include "cardcore/cardcore.h"
#include "core/state/driver_state.h"
#include "platform/console.h"

namespace cardcore {

void NumberChannels() {
  uint32_t total = 0;
  const uint32_t cards = g_driver.USED_card <= kMaxCards ? g_driver.USED_card : kMaxCards;
  for (uint32_t k = 0; k < cards; ++k) {
    CardRecord& card = g_driver.card_table[k];
    uint32_t count = card.channel_count.load();
    if (count > kMaxLinesPerCard) count = kMaxLinesPerCard;
    if (count > kMaxChannels - total) count = kMaxChannels - total;
    if (count != card.channel_count.load()) card.channel_count.store(static_cast<uint8_t>(count));
    card.start_ch.store(static_cast<uint16_t>(total));
    total += count;
  }
  g_driver.total_channels.store(total);
  for (uint32_t k = 0; k < cards; ++k) {
    plat::ConsolePrintf("\nCARD %d start_ch = %d", static_cast<int>(k),
                        static_cast<int>(g_driver.card_table[k].start_ch.load()));
  }
}

}  // namespace cardcore

extern "C" uint32_t GetTotalChannels(void) { return cardcore::g_driver.total_channels.load(); }
extern "C" uint32_t GetUsedCard(void) { return cardcore::g_driver.USED_card; }

extern "C" int GetChannelCard(uint32_t channel, uint32_t* card, uint32_t* line) {
  using cardcore::g_driver;
  if (channel >= g_driver.total_channels.load()) return 0;
  const uint32_t cards = g_driver.USED_card <= cardcore::kMaxCards ? g_driver.USED_card : cardcore::kMaxCards;
  for (uint32_t k = 0; k < cards; ++k) {
    const cardcore::CardRecord& c = g_driver.card_table[k];
    if (channel >= c.start_ch.load() && channel < uint32_t(c.start_ch.load()) + c.channel_count.load()) {
      if (card != nullptr) *card = k;
      if (line != nullptr) *line = channel - c.start_ch.load();
      return 1;
    }
  }
  return 0;
}
