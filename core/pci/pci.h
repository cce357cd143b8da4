// PCI transport: discovery and start, interrupt service, watchdog and ADC timers.
//
// Threads: discovery, hook/unhook and start/stop run on the application
// thread; CardInterrupt k and the transfers on the bridge library's thread;
// WatchdogTick and AdcTimerTick on the timer thread.
#pragma once

#include <cstdint>

#include "platform/bridge/ch365.h"

namespace cardcore {

// Discovery and start.
int FindPciCards();
uint8_t ReadCardId(uint32_t card);
void HookCardInterrupts();
void Start_cpu();
void UnhookCardInterrupts();

// Interrupt service.
extern const CH365_INT_ROUTINE kCardInterrupt[16];
int TransferOlderBlock(uint32_t card);
int TransferNewerBlock(uint32_t card);
void UnpackOlderSamples(uint32_t card);
void UnpackNewerSamples(uint32_t card);

// Timers.
int OpenWatchdogTimer();
int StartAdcTimer(uint32_t card);
void CloseTimers();
void RestartNewerCard(uint32_t card);
void MeasureCountPerUs();
void WaitMicroseconds(uint32_t us);

}  // namespace cardcore
