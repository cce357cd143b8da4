// Line events to the notify window and the per-channel receive resets
// (ResetDtmfReceive and ResetCidReceive are declared in cardcore.h).
#pragma once

#include <cstdint>

namespace cardcore {

inline constexpr uint32_t EVT_OFF_HOOK = 0x8000;
inline constexpr uint32_t EVT_ON_HOOK = 0x8001;
inline constexpr uint32_t EVT_RING = 0x8002;

// Posts (message, channel, lparam) to the notify window; 0 when none is set.
// The line events carry lparam 0; the call events their own value.
uint32_t PostLineEvent(uint32_t message, uint32_t channel, uint32_t lparam = 0);

}  // namespace cardcore
