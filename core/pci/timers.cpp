// PCI watchdog and ADC sampling timers, and the microsecond wait.
//
// OpenWatchdogTimer, CloseTimers and MeasureCountPerUs run on the application
// thread; StartAdcTimer on the bridge library's thread (inside an older
// card's interrupt routine); WatchdogTick and AdcTimerTick on the timer thread.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "cardcore/cardcore.h"
#include "core/cards/card_family.h"
#include "core/pci/card_ports.h"
#include "core/pci/ch365_api.h"
#include "core/pci/pci.h"
#include "core/report/report.h"
#include "core/state/driver_state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/timers.h"

namespace cardcore {
namespace {

constexpr uint32_t kWatchdogDelayMs = 200;
constexpr uint32_t kWatchdogResolutionMs = 50;
constexpr uint32_t kAdcDelayMs = 10;
constexpr uint32_t kAdcResolutionMs = 1;
constexpr uint32_t kAdcWordGapUs = 20;  // converter settling time between words
// A tick is due 10 ms after its block; this bounds the wait of a stop should
// the timer service itself be stuck.
constexpr int kAdcDrainLimitMs = 2000;

// ADC ticks armed and not yet finished. Raised before the timer is set (the
// tick may run before timeSetEvent returns), lowered as the tick's last step.
std::atomic<uint32_t> g_adc_ticks_pending{0};

// The callback the ADC timers are set with: the tick, then its count.
void CountedAdcTick(uint32_t id, uint32_t msg, uintptr_t user, uintptr_t dw1, uintptr_t dw2) noexcept {
  AdcTimerTick(id, msg, user, dw1, dw2);
  g_adc_ticks_pending.fetch_sub(1, std::memory_order_release);
}

}  // namespace

void RestartNewerCard(uint32_t card) {
  g_ch365.SetA15_A8(card, kControlRestart);
  plat::Sleep(1);
  g_ch365.SetA15_A8(card, kControlRun);
}

void WatchdogTick(uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t) noexcept {
  const uint32_t used = std::min<uint32_t>(g_driver.USED_card, kMaxCards);
  for (uint32_t i = 0; i < used; ++i) {
    CardRecord& c = g_driver.card_table[i];
    const uint32_t count = c.block_count.load();
    const int32_t k = static_cast<int32_t>(i);
    if (TraitsOfType(c.type_code.load()).has_processor) {
      uint8_t error = c.block_error.load();
      if (error != 0) {
        RestartNewerCard(i);
        c.block_error.compare_exchange(error, 0);
        AddReport(CARDCORE_REPORT_WATCHDOG_RESTART, k,
                  "PCI card %u was restarted by the watchdog: it delivered a badly framed block", i);
      }
      if (count == c.watchdog_mark) {
        RestartNewerCard(i);
        AddReport(CARDCORE_REPORT_WATCHDOG_RESTART, k,
                  "PCI card %u was restarted by the watchdog: it delivered no block for %u ms", i,
                  kWatchdogDelayMs);
      } else {
        c.watchdog_mark = count;
      }
    } else if (count == c.watchdog_mark) {
      // Re-arm the interrupt, as HookCardInterrupts does.
      ArmOlderInterrupt(i, c.io_base);
      AddReport(CARDCORE_REPORT_WATCHDOG_RESTART, k,
                "PCI card %u had its interrupt re-armed by the watchdog: it delivered no block for %u ms",
                i, kWatchdogDelayMs);
    } else {
      c.watchdog_mark = count;
    }
  }
}

int OpenWatchdogTimer() {
  g_driver.watchdog_timer =
      plat::TimeSetEvent(kWatchdogDelayMs, kWatchdogResolutionMs, WatchdogTick, 0, plat::TIME_PERIODIC);
  if (g_driver.watchdog_timer == 0) {
    SetErrorText("\nCannot open Timer");
    return 0;
  }
  return 1;
}

int StartAdcTimer(uint32_t card) {
  // One-shot: it ends by itself after firing, so its identifier is not kept.
  g_adc_ticks_pending.fetch_add(1, std::memory_order_relaxed);
  if (plat::TimeSetEvent(kAdcDelayMs, kAdcResolutionMs, CountedAdcTick, card, plat::TIME_ONESHOT) == 0) {
    g_adc_ticks_pending.fetch_sub(1, std::memory_order_relaxed);  // no timer: this block gets no late reading
  }
  return 1;
}

void WaitForAdcTicks() {
  for (int waited = 0; g_adc_ticks_pending.load(std::memory_order_acquire) != 0 && waited < kAdcDrainLimitMs;
       ++waited) {
    plat::Sleep(1);
  }
}

void AdcTimerTick(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) noexcept {
  if (user >= kMaxCards) return;
  const uint32_t card = static_cast<uint32_t>(user);
  CardRecord& c = g_driver.card_table[card];
  const uint32_t lines = c.channel_count.load();
  const bool half = lines == 4 || lines == 8;
  // 4 and 8 lines: eight words serve both converter halves; other counts
  // read one word per line, never more than the 16 the card has.
  const uint32_t words = half ? 8 : std::min<uint32_t>(lines, kMaxLinesPerCard);

  g_ch365.WriteIoByte(card, c.io_base + kRewindPort, 0);
  for (uint32_t k = 0; k < words; ++k) {
    WaitMicroseconds(kAdcWordGapUs);
    g_ch365.AccessBlock(card, kModeIoRead, c.io_base, c.adc_words_late + 4 * k, 4);
  }
  if (half) std::memcpy(c.adc_words_late + 32, c.adc_words_late, 32);
  g_pci_callouts.supervise_dual(card);
}

void CloseTimers() {
  if (g_driver.watchdog_timer != 0) {
    plat::TimeKillEvent(g_driver.watchdog_timer);
    // Forgotten once killed, so a second stop (or a later USB stop) never
    // kills an identifier the timer service may have handed out again.
    g_driver.watchdog_timer = 0;
  }
}

void MeasureCountPerUs() {
  const int64_t frequency = plat::QueryPerformanceFrequency();
  g_driver.CountPerUs = static_cast<float>(frequency) * 1e-6f;
  plat::ConsolePrintf("\nCountPerUs=%f", static_cast<double>(g_driver.CountPerUs));
}

uint32_t WaitMicrosecondsOn(uint32_t us, int64_t (*read_counter)()) {
  float per_us = g_driver.CountPerUs;
  // Before MeasureCountPerUs has run the counter rate is still known.
  if (!(per_us > 0.0f)) per_us = static_cast<float>(plat::QueryPerformanceFrequency()) * 1e-6f;
  const uint32_t start = static_cast<uint32_t>(read_counter());
  uint32_t readings = 1;
  for (;;) {
    const uint32_t now = static_cast<uint32_t>(read_counter());
    ++readings;
    const uint32_t ticks = now - start;  // low 32 bits, modulo 2^32
    const float elapsed = static_cast<float>(ticks) / per_us;
    // Truncated to whole microseconds; a quotient past 32 bits is always enough.
    if (elapsed >= 4294967296.0f || static_cast<uint32_t>(elapsed) >= us) return readings;
  }
}

void WaitMicroseconds(uint32_t us) { WaitMicrosecondsOn(us, plat::QueryPerformanceCounter); }

}  // namespace cardcore
