// Settings read from CARD_CFG.TXT at every session start.
//
// Thread: ReadCardConfig runs on the application thread inside BeginCard,
// before any card thread starts; the card threads only read the fields.
#pragma once

#include <cstddef>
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
};

// The settings file: at most this many bytes of it are read.
inline constexpr size_t kConfigFileLimit = 2048;
inline constexpr const char* kConfigFileName = "CARD_CFG.TXT";

// Reads CARD_CFG.TXT from the current directory (or a file whose name matches
// it ignoring letter case) into the driver's config; silent when there is none.
void ReadCardConfig();
// Applies the text of a settings file (any bytes; only the first
// kConfigFileLimit count, and the text ends at the first zero byte) to the
// driver's config and prints the echo line of every setting applied.
void ReadCardConfigFromText(const char* bytes, size_t length);
// Leading decimal digits of text as a 32-bit value (wrapping); -1 for "".
int32_t ParseDecimal(const char* text);

}  // namespace cardcore
