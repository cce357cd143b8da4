// CARD_CFG.TXT: free text searched for "key = number" settings.
//
// The text is lower-cased, cut at the first "spec", and enabled by the key
// use_cfg (low byte of its value not 0). Each key is found by plain substring
// search (first occurrence wins, a key also matches inside a longer word); its
// value is the number after the first '=' at or after the key, past at most
// eight spaces. A key with no '=' anywhere after it is ignored: the field keeps
// its value and no echo line is printed (for use_cfg: the file is ignored).
#include "core/session/config.h"

#include <cstring>
#include <string>

#include "cardcore/cardcore.h"
#include "core/report/report.h"
#include "core/state/driver_state.h"
#include "platform/console.h"
#include "platform/files.h"

namespace cardcore {
namespace {

constexpr int kMaxSkippedSpaces = 8;

// Where the value of the key found at `at` starts, or nullptr without '='.
const char* ValueAfter(const char* at) {
  const char* eq = std::strchr(at, '=');
  if (eq == nullptr) return nullptr;
  const char* p = eq + 1;
  for (int i = 0; i < kMaxSkippedSpaces && *p == ' '; ++i) ++p;
  return p;
}

// Finds `key` in text and parses its value; false when the key or its '=' is missing.
bool TakeValue(const char* text, const char* key, int32_t* value) {
  const char* at = std::strstr(text, key);
  if (at == nullptr) return false;
  const char* p = ValueAfter(at);
  if (p == nullptr) return false;
  *value = ParseDecimal(p);
  return true;
}

uint8_t LowByte(int32_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFFu); }
uint16_t Low16(int32_t v) { return static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu); }

uint16_t LimitRingThreshold(uint16_t v) {
  if (v > 2000) return 2000;
  if (v < 400) return 200;
  return v;
}

void ApplySettings(const char* text) {
  CardConfig& c = g_driver.config;
  int32_t v = 0;
  if (TakeValue(text, "agc_mode", &v)) {
    c.agc_mode = LowByte(v);
    plat::ConsolePrintf("\n1,AGC_MODE=%d", c.agc_mode);
  }
  if (TakeValue(text, "ring_threshold", &v)) {
    c.ring_threshold = LimitRingThreshold(Low16(v));
    plat::ConsolePrintf("\n2,ringthreshold=%d", c.ring_threshold);
  }
  if (TakeValue(text, "cid_rcv_mode", &v)) {
    c.cid_rcv_mode = LowByte(v);
    plat::ConsolePrintf("\n3,CID_RCV_MODE=%d", c.cid_rcv_mode);
  }
  if (TakeValue(text, "line_type", &v)) {
    c.line_type = LowByte(v);
    plat::ConsolePrintf("\n4,LINE_TYPE=%d", c.line_type);
  }
  if (TakeValue(text, "voicecontrol", &v)) {
    c.voicecontrol = LowByte(v);
    plat::ConsolePrintf("\n5,VOICECONTROL=%d", c.voicecontrol);
  }
  if (TakeValue(text, "off_hook_thr", &v)) {
    c.off_hook_thr = static_cast<double>(LowByte(v));
    plat::ConsolePrintf("\n6,OFF_HOOK_THR18V=%2.2f", c.off_hook_thr);
  }
  if (TakeValue(text, "line_open_thr", &v)) {
    c.line_open_thr = static_cast<double>(LowByte(v)) - 0.5;
    plat::ConsolePrintf("\n7,LINE_OPEN_THR3V=%2.2f", c.line_open_thr);
  }
  if (TakeValue(text, "record_file_format", &v)) {
    c.record_file_format = LowByte(v);
    plat::ConsolePrintf("\n8,RECORD_FILE_FORMAT=%d", c.record_file_format);
  }
  if (TakeValue(text, "cid_rcv_gain", &v)) {
    c.cid_rcv_gain = LowByte(v);
    plat::ConsolePrintf("\n9,CID_RCV_GAIN=%d", c.cid_rcv_gain);
  }
  if (TakeValue(text, "dial_rcv_gain", &v)) {
    c.dial_rcv_gain = LowByte(v);
    plat::ConsolePrintf("\n10,DIAL_RCV_GAIN=%d", c.dial_rcv_gain);
  }
  if (TakeValue(text, "cid_rcv_threshold", &v)) {
    c.cid_rcv_threshold = Low16(v);
    plat::ConsolePrintf("\n11,CID_RCV_THRESHOLD=%d", c.cid_rcv_threshold);
  }
  if (TakeValue(text, "dial_rcv_threshold", &v)) {
    c.dial_rcv_threshold = Low16(v);
    plat::ConsolePrintf("\n12,DIAL_RCV_THRESHOLD=%d", c.dial_rcv_threshold);
  }
  if (TakeValue(text, "cid_rcv_time_interval", &v)) {
    // Seconds to 20 ms ticks plus a margin of 10, kept in 8 bits.
    c.cid_rcv_time_interval = LowByte(static_cast<int32_t>(static_cast<uint32_t>(v) * 50u + 10u));
    plat::ConsolePrintf("\n14,CID_RCV_TIME_INTERVAL=%dmS", c.cid_rcv_time_interval * 20);
  }
  if (TakeValue(text, "china_version_flag", &v)) {
    c.china_version_flag = LowByte(v);
    plat::ConsolePrintf("\n14,CHINA_VERSION_FLAG=%d", c.china_version_flag);
  }
  if (TakeValue(text, "call_direction", &v)) {
    c.call_direction = LowByte(v);
    plat::ConsolePrintf("\n14,CALL_DIRECTION=%d", c.call_direction);
  }
  // An addition of this driver: no echo line, so a file written for the
  // other keys gives the same console text with or without it.
  if (TakeValue(text, "dtmf_guard", &v)) c.dtmf_guard = LowByte(v) != 0 ? 1 : 0;
}

}  // namespace

int32_t ParseDecimal(const char* text) {
  if (text[0] == '\0') return -1;
  uint32_t value = 0;  // unsigned, so that long digit runs wrap instead of overflowing
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10u + static_cast<uint32_t>(*p - '0');
  }
  return static_cast<int32_t>(value);
}

void ReadCardConfigFromText(const char* bytes, size_t length) {
  char text[kConfigFileLimit + 1];
  if (length > kConfigFileLimit) length = kConfigFileLimit;
  std::memcpy(text, bytes, length);
  text[length] = '\0';
  for (size_t i = 0; i < length; ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
  }
  if (char* cut = std::strstr(text, "spec")) *cut = '\0';

  int32_t gate = 0;
  if (!TakeValue(text, "use_cfg", &gate) || LowByte(gate) == 0) return;
  ApplySettings(text);
}

void ReadCardConfig() {
  const std::string name = plat::FindFileIgnoringCase(".", kConfigFileName);
  if (name.empty()) return;
  // A settings file that is a FIFO or a device is not read (its open or read
  // could wait for ever); the settings keep their values, and a report says
  // why. A file that cannot be opened stays silent.
  std::string refused;
  const plat::FileHandle f = plat::OpenFileForRead(("./" + name).c_str(), &refused);
  if (f == plat::kInvalidFile) {
    if (!refused.empty()) AddReport(CARDCORE_REPORT_SETTINGS, -1, "%s not read: %s", name.c_str(), refused.c_str());
    return;
  }
  char bytes[kConfigFileLimit];
  const size_t n = plat::ReadFile(f, bytes, sizeof(bytes));
  plat::CloseFile(f);
  ReadCardConfigFromText(bytes, n);
}

}  // namespace cardcore
