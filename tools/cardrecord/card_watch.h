// Watches that every card keeps delivering audio, through a monitor tap on
// the card's first line (a packet every 80 ms while the card runs), and logs
// a card that stops (stalled) and when it delivers again (restarted). Runs
// its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace cardrecord {

class CardWatch {
 public:
  // report(card, stalled, gap_ms) is called on the watch thread.
  using Report = std::function<void(uint32_t card, bool stalled, int64_t gap_ms)>;
  CardWatch(uint32_t cards, uint32_t channels, Report report);
  ~CardWatch();

 private:
  void Run();
  struct Card {
    uint32_t channel = 0;
    void* event = nullptr;
    uint8_t packet[136] = {};  // written by the core, never read here
    int64_t last_ms = 0;
    bool stalled = false;
  };
  std::vector<Card> cards_;
  Report report_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace cardrecord
