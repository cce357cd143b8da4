// What a line is doing, as components beside the service (the web page) show it.
#pragma once

#include <cstdint>
#include <string>

namespace cardrecord {

struct LineView {
  uint32_t channel = 0, card = 0;
  bool in_call = false, off_hook = false, ringing = false, recording = false;
  uint16_t voice_level = 0;  // the audio level of the line's latest frame (GetLineStatus)
  std::string number;
};

// "off-hook", "ringing" (also between the bursts of a call not yet
// answered) or "idle".
inline const char* LineState(const LineView& v) {
  if (v.off_hook) return "off-hook";
  if (v.ringing || v.in_call) return "ringing";
  return "idle";
}

}  // namespace cardrecord
