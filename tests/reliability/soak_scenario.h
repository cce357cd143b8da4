// The soak's scenario: every line of every card goes through call cycles
// (ringing, FSK caller-ID, off-hook, DTMF digits, on-hook) staggered over the
// cycle, written with repeated events (one of each kind per line, the
// per-call numbers and digits listed per repetition), and the plan of what
// each line is sent, call by call, to check the driver against.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace soak {

// What the scenario covers: cards of a bus, lines each, for how long.
struct ScenarioShape {
  std::string bus = "pci";  // "pci" (newer family) or "usb"
  uint32_t cards = 16;
  uint32_t lines = 16;
  double seconds = 60.0;
  double speed = 1.0;
};

// One call cycle of a line, in ms from the cycle start. The digits start
// well after the hook change, once supervision has settled on off-hook.
inline constexpr uint32_t kCycleMs = 9000;
inline constexpr uint32_t kRingAt = 0, kRingOn = 800;
inline constexpr uint32_t kCidAt = 1200;
inline constexpr uint32_t kOffHookAt = 2400;
inline constexpr uint32_t kDigitsAt = 5200;
inline constexpr uint32_t kOnHookAt = 7000;
inline constexpr uint32_t kDigitsPerCall = 8;
// Time a hook change needs to show as an event, with room for a loaded machine.
inline constexpr uint32_t kEventMarginMs = 1500;

inline constexpr char kKeys[] = "0123456789ABCD*#";
inline uint8_t DigitCode(char key) {
  switch (key) {
    case 'A': return 10;
    case 'B': return 11;
    case 'C': return 12;
    case 'D': return 13;
    case '*': return 14;
    case '#': return 15;
    default: return static_cast<uint8_t>(key - '0');
  }
}

// What one line is sent, call by call.
struct LinePlan {
  uint32_t offset_ms = 0;
  std::vector<std::string> digits;   // keys per call
  std::vector<std::string> numbers;  // caller number per call
  std::vector<std::string> datetimes;
};

inline uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Single-message caller-ID as the line sends it: type, length, date/time,
// number, checksum.
inline std::vector<uint8_t> CallerIdMessage(const std::string& datetime, const std::string& number) {
  std::vector<uint8_t> m{0x04, static_cast<uint8_t>(datetime.size() + number.size())};
  m.insert(m.end(), datetime.begin(), datetime.end());
  m.insert(m.end(), number.begin(), number.end());
  uint8_t sum = 0;
  for (uint8_t b : m) sum = static_cast<uint8_t>(sum + b);
  m.push_back(static_cast<uint8_t>(-sum));
  return m;
}

// Builds the plan of every line and the scenario file for it. Lines are
// spread over the cycle so that at any moment some ring, some send caller-ID,
// some dial and some hang up.
inline std::vector<LinePlan> WriteScenario(const ScenarioShape& cfg, const std::string& path) {
  const uint32_t channels = cfg.cards * cfg.lines;
  const double total_ms = cfg.seconds * cfg.speed * 1000.0;
  std::vector<LinePlan> plan(channels);
  std::ostringstream out;
  out << "# Generated soak scenario: " << cfg.cards << " " << cfg.bus << " cards x " << cfg.lines
      << " lines, call cycles of " << kCycleMs << " ms on every line.\n";
  out << "speed = " << cfg.speed << "\nseed = 5\n";
  for (uint32_t k = 0; k < cfg.cards; ++k) {
    out << "\n[[card]]\nbus = \"" << cfg.bus << "\"\n";
    if (cfg.bus == "pci") out << "family = \"newer\"\n";
    out << "lines = " << cfg.lines << "\n";
    for (uint32_t i = 0; i < cfg.lines; ++i) {
      const uint32_t ch = k * cfg.lines + i;
      LinePlan& p = plan[ch];
      // Interleave cards so that each card has lines in every phase.
      p.offset_ms = 200 + static_cast<uint32_t>((uint64_t(i) * cfg.cards + k) * kCycleMs / channels);
      uint32_t calls = 0;
      while (p.offset_ms + double(calls) * kCycleMs + kOnHookAt + kEventMarginMs <= total_ms) ++calls;
      for (uint32_t c = 0; c < calls; ++c) {
        std::string keys;
        for (uint32_t d = 0; d < kDigitsPerCall; ++d) keys += kKeys[Hash(ch * 7919 + c * 131 + d) % 16];
        char number[16], datetime[16];
        std::snprintf(number, sizeof number, "139%03u%04u", ch % 1000, c % 10000);
        std::snprintf(datetime, sizeof datetime, "1218%02u%02u", (c / 60) % 24, c % 60);
        p.digits.push_back(keys);
        p.numbers.push_back(number);
        p.datetimes.push_back(datetime);
      }
      if (calls == 0) continue;
      // One event of each kind, repeated once per call cycle; what changes
      // from call to call is listed per repetition.
      const auto list = [](const std::vector<std::string>& v) {
        std::string s = "[";
        for (size_t n = 0; n < v.size(); ++n) s += (n ? ", \"" : "\"") + v[n] + "\"";
        return s + "]";
      };
      const std::string repeat = "every_ms = " + std::to_string(kCycleMs) + "\ntimes = " + std::to_string(calls) + "\n";
      const auto event = [&](uint32_t rel, const char* kind) {
        out << "[[card.line.event]]\nat_ms = " << p.offset_ms + rel << "\nkind = \"" << kind << "\"\n" << repeat;
      };
      out << "[[card.line]]\nindex = " << i << "\n";
      event(kRingAt, "ring");
      out << "on_ms = " << kRingOn << "\noff_ms = 200\n";
      event(kCidAt, "cid_fsk");
      out << "number = " << list(p.numbers) << "\ndatetime = " << list(p.datetimes) << "\n";
      event(kOffHookAt, "off_hook");
      event(kDigitsAt, "dtmf");
      out << "digits = " << list(p.digits) << "\n";
      event(kOnHookAt, "on_hook");
    }
  }
  std::ofstream f(path);
  f << out.str();
  return plan;
}

}  // namespace soak
