// CardConfig: the settings of CARD_CFG.TXT (read by core/session/config.h).
//
// Thread: written by the application thread inside BeginCard, before any
// card thread starts; the card threads only read the fields.
#pragma once

#include <cstdint>

namespace cardcore {

// One field per key, named like the key; the member initialisers are the
// built-in defaults, which hold from program start until a reading finds the key.
struct CardConfig {
  uint8_t agc_mode = 0;
  uint16_t ring_threshold = 600;
  uint8_t cid_rcv_mode = 0;
  uint8_t line_type = 1;               // 2 selects the dual-reading mode
  uint8_t voicecontrol = 1;
  double off_hook_thr = 18.0;          // volts
  double line_open_thr = 3.0;          // volts
  uint8_t record_file_format = 1;
  uint8_t cid_rcv_gain = 3;
  uint8_t dial_rcv_gain = 4;
  uint16_t cid_rcv_threshold = 10;
  uint16_t dial_rcv_threshold = 1000;
  uint8_t cid_rcv_time_interval = 0;   // 20 ms ticks
  uint8_t china_version_flag = 1;
  uint8_t call_direction = 2;
  uint8_t dtmf_guard = 0;              // DTMF talk-off guard (core/dsp/dtmf.h), 0 = off
};

}  // namespace cardcore
