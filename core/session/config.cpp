// CARD_CFG.TXT: free text searched for "key = number" settings.
//
// The text is lower-cased, cut at the first "spec", and enabled by the key
// use_cfg (low byte of its value not 0). Each key is found by plain substring
// search (first occurrence wins, a key also matches inside a longer word); its
// value is the number after the first '=' at or after the key, past at most
// eight spaces. A key with no '=' anywhere after it is ignored: the field keeps
// its value and no echo line is printed (for use_cfg: the file is ignored).
//
// Beside the echo lines on the console, the reader files reports
// (CARDCORE_REPORT_SETTINGS) that say which file it read and whether use_cfg
// enabled it, where the cut word cut the text and which keys that hid, and
// every value that is not a number or lies outside what its field stores
// unchanged, with what was stored instead. The stored values are exactly those
// of the rules above; the reports only describe them.
#include "core/session/config.h"

#include <unistd.h>

#include <cerrno>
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
constexpr char kCutWord[] = "spec";

// How a key's number becomes its field.
enum class Form : uint8_t {
  kByte,           // low byte
  kWord,           // low 16 bits
  kRingThreshold,  // low 16 bits, then limited: > 2000 -> 2000, < 400 -> 200
  kVolts,          // low byte, as volts
  kOpenVolts,      // low byte, as volts, minus 0.5
  kTicks,          // seconds to 20 ms ticks plus a margin of 10, kept in 8 bits
  kFlag,           // 1 when the low byte is not 0, else 0; no echo line
};

struct Setting {
  const char* key;
  Form form;
  uint8_t CardConfig::*byte_field;    // kByte, kTicks
  uint16_t CardConfig::*word_field;   // kWord, kRingThreshold
  double CardConfig::*volts_field;    // kVolts, kOpenVolts
  const char* echo;                   // %d with the stored value (ticks: in ms), %2.2f for volts
  uint32_t low, high;                 // numbers stored as written (outside: a report)
};

constexpr Setting Byte(const char* key, uint8_t CardConfig::*f, const char* echo) {
  return {key, Form::kByte, f, nullptr, nullptr, echo, 0, 255};
}
constexpr Setting Word(const char* key, uint16_t CardConfig::*f, const char* echo) {
  return {key, Form::kWord, nullptr, f, nullptr, echo, 0, 65535};
}

// In the order the keys are applied and echoed.
constexpr Setting kSettings[] = {
    Byte("agc_mode", &CardConfig::agc_mode, "\n1,AGC_MODE=%d"),
    {"ring_threshold", Form::kRingThreshold, nullptr, &CardConfig::ring_threshold, nullptr,
     "\n2,ringthreshold=%d", 400, 2000},
    Byte("cid_rcv_mode", &CardConfig::cid_rcv_mode, "\n3,CID_RCV_MODE=%d"),
    Byte("line_type", &CardConfig::line_type, "\n4,LINE_TYPE=%d"),
    Byte("voicecontrol", &CardConfig::voicecontrol, "\n5,VOICECONTROL=%d"),
    {"off_hook_thr", Form::kVolts, nullptr, nullptr, &CardConfig::off_hook_thr,
     "\n6,OFF_HOOK_THR18V=%2.2f", 0, 255},
    {"line_open_thr", Form::kOpenVolts, nullptr, nullptr, &CardConfig::line_open_thr,
     "\n7,LINE_OPEN_THR3V=%2.2f", 0, 255},
    Byte("record_file_format", &CardConfig::record_file_format, "\n8,RECORD_FILE_FORMAT=%d"),
    Byte("cid_rcv_gain", &CardConfig::cid_rcv_gain, "\n9,CID_RCV_GAIN=%d"),
    Byte("dial_rcv_gain", &CardConfig::dial_rcv_gain, "\n10,DIAL_RCV_GAIN=%d"),
    Word("cid_rcv_threshold", &CardConfig::cid_rcv_threshold, "\n11,CID_RCV_THRESHOLD=%d"),
    Word("dial_rcv_threshold", &CardConfig::dial_rcv_threshold, "\n12,DIAL_RCV_THRESHOLD=%d"),
    // 0..4 s fit the 8 bits (4 -> 210 ticks); 5 s wrap to 4 ticks.
    {"cid_rcv_time_interval", Form::kTicks, &CardConfig::cid_rcv_time_interval, nullptr, nullptr,
     "\n14,CID_RCV_TIME_INTERVAL=%dmS", 0, 4},
    Byte("china_version_flag", &CardConfig::china_version_flag, "\n14,CHINA_VERSION_FLAG=%d"),
    Byte("call_direction", &CardConfig::call_direction, "\n14,CALL_DIRECTION=%d"),
    // An addition of this driver: no echo line, so a file written for the
    // other keys gives the same console text with or without it.
    {"dtmf_guard", Form::kFlag, &CardConfig::dtmf_guard, nullptr, nullptr, nullptr, 0, 1},
};

uint8_t LowByte(int32_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFFu); }
uint16_t Low16(int32_t v) { return static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu); }

uint16_t LimitRingThreshold(uint16_t v) {
  if (v > 2000) return 2000;
  if (v < 400) return 200;
  return v;
}

// The text being read, for the reports: its file name and where lines begin.
struct Source {
  const char* name;
  const char* text;
  uint32_t LineOf(const char* at) const {
    uint32_t line = 1;
    for (const char* p = text; p < at; ++p) line += *p == '\n';
    return line;
  }
};

// A key found in the text and what follows its '='.
struct Found {
  const char* at = nullptr;     // the key, nullptr when absent
  const char* value = nullptr;  // after '=' and up to eight spaces; nullptr without '='
  const char* eq = nullptr;     // the '='
};

Found Find(const char* text, const char* key) {
  Found f;
  f.at = std::strstr(text, key);
  if (f.at == nullptr) return f;
  f.eq = std::strchr(f.at, '=');
  if (f.eq == nullptr) return f;
  const char* p = f.eq + 1;
  for (int i = 0; i < kMaxSkippedSpaces && *p == ' '; ++i) ++p;
  f.value = p;
  return f;
}

// The stored value as text, the way the reports show it.
std::string StoredText(const Setting& s) {
  const CardConfig& c = g_driver.config;
  char buf[32];
  switch (s.form) {
    case Form::kByte:
    case Form::kFlag: std::snprintf(buf, sizeof(buf), "%u", static_cast<unsigned>(c.*s.byte_field)); break;
    case Form::kWord:
    case Form::kRingThreshold: std::snprintf(buf, sizeof(buf), "%u", static_cast<unsigned>(c.*s.word_field)); break;
    case Form::kVolts:
    case Form::kOpenVolts: std::snprintf(buf, sizeof(buf), "%.2f V", c.*s.volts_field); break;
    case Form::kTicks:
      std::snprintf(buf, sizeof(buf), "%u ticks (%u ms)", static_cast<unsigned>(c.*s.byte_field),
                    static_cast<unsigned>(c.*s.byte_field) * 20u);
      break;
  }
  return buf;
}

// Stores the value as the setting's form says and prints its echo line.
void Store(const Setting& s, int32_t v) {
  CardConfig& c = g_driver.config;
  switch (s.form) {
    case Form::kByte:
      c.*s.byte_field = LowByte(v);
      plat::ConsolePrintf(s.echo, c.*s.byte_field);
      break;
    case Form::kWord:
      c.*s.word_field = Low16(v);
      plat::ConsolePrintf(s.echo, c.*s.word_field);
      break;
    case Form::kRingThreshold:
      c.*s.word_field = LimitRingThreshold(Low16(v));
      plat::ConsolePrintf(s.echo, c.*s.word_field);
      break;
    case Form::kVolts:
      c.*s.volts_field = static_cast<double>(LowByte(v));
      plat::ConsolePrintf(s.echo, c.*s.volts_field);
      break;
    case Form::kOpenVolts:
      c.*s.volts_field = static_cast<double>(LowByte(v)) - 0.5;
      plat::ConsolePrintf(s.echo, c.*s.volts_field);
      break;
    case Form::kTicks:
      c.*s.byte_field = LowByte(static_cast<int32_t>(static_cast<uint32_t>(v) * 50u + 10u));
      plat::ConsolePrintf(s.echo, c.*s.byte_field * 20);
      break;
    case Form::kFlag:
      c.*s.byte_field = LowByte(v) != 0 ? 1 : 0;
      break;
  }
}

// The written value, as far as the report quotes it (up to a blank or line end).
std::string Written(const char* value) {
  size_t n = 0;
  while (value[n] != '\0' && value[n] != ' ' && value[n] != '\n' && value[n] != '\r' && value[n] != '\t' && n < 20) ++n;
  return std::string(value, n);
}

// Reports what a doubtful value became: not a number, or outside low..high.
void CheckValue(const Source& src, const Setting& s, const Found& f) {
  const uint32_t line = src.LineOf(f.at);
  if (src.LineOf(f.eq) != line) {
    AddReport(CARDCORE_REPORT_SETTINGS, -1,
              "settings file %s line %u: %s has no '=' on its line; the value after the '=' on line %u "
              "was taken, stored %s",
              src.name, line, s.key, src.LineOf(f.eq), StoredText(s).c_str());
    return;
  }
  if (f.value[0] == '\0') {
    AddReport(CARDCORE_REPORT_SETTINGS, -1, "settings file %s line %u: %s has no value (the text ends); stored %s",
              src.name, line, s.key, StoredText(s).c_str());
    return;
  }
  if (f.value[0] < '0' || f.value[0] > '9') {
    AddReport(CARDCORE_REPORT_SETTINGS, -1, "settings file %s line %u: %s = '%s' is not a number; stored %s",
              src.name, line, s.key, Written(f.value).c_str(), StoredText(s).c_str());
    return;
  }
  uint64_t exact = 0;  // the written number, held at a bound past every limit
  for (const char* p = f.value; *p >= '0' && *p <= '9'; ++p) {
    exact = exact * 10 + static_cast<uint64_t>(*p - '0');
    if (exact > 0xFFFFFFFFull) exact = 0x100000000ull;
  }
  if (exact < s.low || exact > s.high) {
    AddReport(CARDCORE_REPORT_SETTINGS, -1,
              "settings file %s line %u: %s = %s is out of range (%u to %u); stored %s", src.name, line, s.key,
              Written(f.value).c_str(), s.low, s.high, StoredText(s).c_str());
  }
}

void ApplySettings(const Source& src) {
  for (const Setting& s : kSettings) {
    const Found f = Find(src.text, s.key);
    if (f.at == nullptr) continue;
    if (f.value == nullptr) {
      AddReport(CARDCORE_REPORT_SETTINGS, -1, "settings file %s line %u: %s has no '=' after it; ignored",
                src.name, src.LineOf(f.at), s.key);
      continue;
    }
    Store(s, ParseDecimal(f.value));
    CheckValue(src, s, f);
  }
}

// The keys in the text cut off by the cut word, as a list for the report.
std::string KeysIn(const char* rest) {
  std::string keys = std::strstr(rest, "use_cfg") != nullptr ? "use_cfg" : "";
  for (const Setting& s : kSettings) {
    if (std::strstr(rest, s.key) == nullptr) continue;
    if (!keys.empty()) keys += ", ";
    keys += s.key;
  }
  return keys;
}

void ApplyText(const char* bytes, size_t length, const char* name) {
  char text[kConfigFileLimit + 1];
  if (length > kConfigFileLimit) length = kConfigFileLimit;
  std::memcpy(text, bytes, length);
  text[length] = '\0';
  for (size_t i = 0; i < length; ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
  }
  const Source src{name, text};
  if (char* cut = std::strstr(text, kCutWord)) {
    const std::string hidden = KeysIn(cut + 1);
    const uint32_t line = src.LineOf(cut);
    *cut = '\0';
    if (!hidden.empty()) {
      AddReport(CARDCORE_REPORT_SETTINGS, -1,
                "settings file %s line %u: the word '%s' ends the settings there, so these keys after it "
                "are not read: %s",
                name, line, kCutWord, hidden.c_str());
    }
  }

  const Found gate = Find(text, "use_cfg");
  if (gate.value == nullptr) {
    AddReport(CARDCORE_REPORT_SETTINGS, -1,
              "settings file %s is not used: use_cfg = 1 is not in the file, so the built-in (or "
              "earlier) values stay",
              name);
    return;
  }
  const int32_t g = ParseDecimal(gate.value);
  if (LowByte(g) == 0) {
    AddReport(CARDCORE_REPORT_SETTINGS, -1,
              "settings file %s is not used: use_cfg is %d (only the low byte counts; 1 enables the file)",
              name, g);
    return;
  }
  AddReport(CARDCORE_REPORT_SETTINGS, -1, "settings read from %s (enabled by use_cfg)", name);
  ApplySettings(src);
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

void ReadCardConfigFromText(const char* bytes, size_t length) { ApplyText(bytes, length, kConfigFileName); }

void ReadCardConfig() {
  char cwd[1024];
  const std::string folder = getcwd(cwd, sizeof(cwd)) != nullptr ? std::string(cwd) : std::string(".");
  const std::string name = plat::FindFileIgnoringCase(".", kConfigFileName);
  if (name.empty()) {
    AddReport(CARDCORE_REPORT_SETTINGS, -1, "settings: there is no %s in %s, so the built-in (or earlier) values stay",
              kConfigFileName, folder.c_str());
    return;
  }
  const std::string shown = folder + "/" + name;
  // A settings file that is a FIFO or a device is not read (its open or read
  // could wait for ever); the settings keep their values, and a report says why.
  std::string refused;
  const plat::FileHandle f = plat::OpenFileForRead(("./" + name).c_str(), &refused);
  if (f == plat::kInvalidFile) {
    const int error = errno;
    if (!refused.empty()) {
      AddReport(CARDCORE_REPORT_SETTINGS, -1, "settings file %s not read: %s", shown.c_str(), refused.c_str());
    } else {
      AddReport(CARDCORE_REPORT_SETTINGS, -1, "settings file %s cannot be opened: %s", shown.c_str(),
                std::strerror(error));
    }
    return;
  }
  char bytes[kConfigFileLimit];
  const size_t n = plat::ReadFile(f, bytes, sizeof(bytes));
  plat::CloseFile(f);
  ApplyText(bytes, n, shown.c_str());
}

}  // namespace cardcore
