// Port offsets, access modes and control values of the PCI cards, written once
// for discovery, the interrupt service and the timers.
//
// Threads: ArmOlderInterrupt runs on the application thread (session start)
// and on the timer thread (watchdog).
#pragma once

#include <cstdint>

#include "core/pci/ch365_api.h"

namespace cardcore {

// Access modes of AccessBlock.
inline constexpr uint32_t kModeIoRead = 18;      // bytes read from I/O ports at io_base: ADC words, newer blocks
inline constexpr uint32_t kModeIoReadOnce = 20;  // the single read that goes with arming
inline constexpr uint32_t kModeSampleRead = 26;  // older-family sample pieces, at address 0

// Port offsets from io_base.
inline constexpr uint32_t kControlPort = 0x00;      // 0 = interrupt off; 0 then 7 = armed (older family)
inline constexpr uint32_t kRewindPort = 0x01;       // 0 rewinds the sample piece and converter position
inline constexpr uint32_t kIdWindow = 0x80;         // identification byte window, interrupt command address
inline constexpr uint32_t kTextRequestPort = 0xFA;

// A15-A8 control values.
inline constexpr uint32_t kControlIdle = 0x00;
inline constexpr uint32_t kControlReset = 0x20;    // 0x20 then 0x00 is the reset pulse
inline constexpr uint32_t kControlRun = 0x40;      // runs a newer card's processor
inline constexpr uint32_t kControlRestart = 0x60;  // the run value with the 0x20 line raised

// Arms an older-family card's interrupt.
inline void ArmOlderInterrupt(uint32_t card, uint32_t io_base) {
  g_ch365.WriteIoByte(card, io_base + kControlPort, 0);
  g_ch365.WriteIoByte(card, io_base + kControlPort, 7);
}

}  // namespace cardcore
