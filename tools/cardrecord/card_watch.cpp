#include "tools/cardrecord/card_watch.h"

#include <chrono>

#include "cardcore/cardcore.h"
#include "tools/cardrecord/clock.h"

namespace cardrecord {

namespace {
// Three missed packets: a card that is restarted by the driver's watchdog
// (200 ms) shows up as one stall.
constexpr int64_t kStallMs = 250;
constexpr int kPollMs = 20;
}  // namespace

CardWatch::CardWatch(uint32_t cards, uint32_t channels, Report report)
    : cards_(cards), report_(std::move(report)) {
  std::vector<bool> found(cards, false);
  for (uint32_t ch = 0; ch < channels; ++ch) {
    uint32_t card = 0, line = 0;
    if (GetChannelCard(ch, &card, &line) && card < cards && !found[card]) {
      found[card] = true;
      cards_[card].channel = ch;
    }
  }
  const int64_t now = MonoNowMs();
  for (uint32_t k = 0; k < cards; ++k) {
    Card& c = cards_[k];
    c.last_ms = now;
    if (!found[k]) continue;  // a card without lines
    c.event = CreateCardEvent();
    if (c.event != nullptr && !ConnectMonitorTap(c.channel, c.packet, c.event)) {
      CloseCardEvent(c.event);
      c.event = nullptr;
    }
  }
  thread_ = std::thread([this] { Run(); });
}

CardWatch::~CardWatch() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (Card& c : cards_) {
    if (c.event == nullptr) continue;
    DisconnectMonitorTap(c.channel);
    CloseCardEvent(c.event);
  }
}

void CardWatch::Run() {
  while (!stop_.load(std::memory_order_relaxed)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    const int64_t now = MonoNowMs();
    for (uint32_t k = 0; k < cards_.size(); ++k) {
      Card& c = cards_[k];
      if (c.event == nullptr) continue;
      if (WaitCardEvent(c.event, 0)) {
        if (c.stalled) report_(k, false, now - c.last_ms);
        c.stalled = false;
        c.last_ms = now;
      } else if (!c.stalled && now - c.last_ms > kStallMs) {
        c.stalled = true;
        report_(k, true, now - c.last_ms);
      }
    }
  }
}

}  // namespace cardrecord
