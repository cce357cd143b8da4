// PCI transport: discovery and start, interrupt service, watchdog and ADC timers.
//
// Threads:
// - FindPciCards, ReadCardId, HookCardInterrupts, Start_cpu,
//   UnhookCardInterrupts, OpenWatchdogTimer, CloseTimers and MeasureCountPerUs
//   run on the application thread.
// - CardInterrupt k (kCardInterrupt[k]) and everything it calls (the
//   transfers, unpacking, StartAdcTimer, supervision, pipeline) run on the
//   bridge library's thread, one call per card interrupt.
// - WatchdogTick and AdcTimerTick run on the timer thread (platform/timers.h).
//
// Fields that threads meet on: block_count (written by the card's routine,
// read by the watchdog), block_error (set by the card's routine, read and
// cleared by the watchdog, both by compare-and-swap), intcnt (shared by all cards, atomic increment),
// adc_words (written by the routine, read by the ADC timer callback 10 ms
// later; the timer's creation orders the two). The bridge contract does not
// promise that routines of different cards never overlap (the simulated
// bridge happens to call them all from its one thread, in card order), so
// intcnt, the one counter the cards share, is incremented atomically; every
// other field belongs to one card.
#pragma once

#include <cstdint>

#include "platform/bridge/ch365.h"

namespace cardcore {

// The raw block as read from each card, by card index: the PCI transport's
// own, outside the card records. Written and read by the card's interrupt
// routine only.
inline constexpr uint32_t kPciBlockBufferBytes = 32768;
extern uint8_t g_pci_block_buffer[16][kPciBlockBufferBytes];

// Discovery and start.
int FindPciCards();
uint8_t ReadCardId(uint32_t card);
// Every card's interrupt off (the control port written 0 twice), at the
// session start before the channels are prepared.
void QuietCardInterrupts();
void HookCardInterrupts();
void Start_cpu();
void UnhookCardInterrupts();
// The processor of every card that has one halted (its 0x20 control line
// raised), first thing at the session stop.
void HaltCardProcessors();

// Interrupt service: entry k serves card index k.
extern const CH365_INT_ROUTINE kCardInterrupt[16];
int TransferOlderBlock(uint32_t card);
int TransferNewerBlock(uint32_t card);
void UnpackOlderSamples(uint32_t card);
void UnpackNewerSamples(uint32_t card);

// Bytes of one newer-family block of a card with `lines` lines: 5200 for 16
// lines, else 325 * lines + 8, never more than the block buffer holds.
uint32_t NewerBlockLength(uint32_t lines);

// Timers.
int OpenWatchdogTimer();
int StartAdcTimer(uint32_t card);
void CloseTimers();
// Waits until every ADC tick armed so far has run (each is due 10 ms after
// its block). Called by UnhookCardInterrupts once no block can arm another,
// so that no tick touches a card or its lines after the stop.
void WaitForAdcTicks();
void RestartNewerCard(uint32_t card);
void MeasureCountPerUs();
void WaitMicroseconds(uint32_t us);
// WaitMicroseconds on a given counter (tests drive the counter by hand).
// Returns the number of counter readings taken.
uint32_t WaitMicrosecondsOn(uint32_t us, int64_t (*read_counter)());

// Timer callbacks (the five multimedia-timer arguments; AdcTimerTick takes
// the card index as its user value).
void WatchdogTick(uint32_t timer_id, uint32_t msg, uintptr_t user, uintptr_t dw1, uintptr_t dw2) noexcept;
void AdcTimerTick(uint32_t timer_id, uint32_t msg, uintptr_t user, uintptr_t dw1, uintptr_t dw2) noexcept;

// Where a serviced block goes next. The defaults are the line supervision
// and channel pipeline entries; tests replace single entries to watch the
// calls. Set before the cards run; read on the card and timer threads.
struct PciCallOuts {
  void (*supervise_single)(uint32_t card);
  void (*supervise_dual)(uint32_t card);
  void (*measure_block)(uint32_t card);
  void (*process_card)(uint32_t card);
};
extern PciCallOuts g_pci_callouts;
// The default call-outs.
PciCallOuts DefaultPciCallOuts();

}  // namespace cardcore
