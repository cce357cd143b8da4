// A table of calls on simulated lines, turned into a scenario file and into
// the call-log rows and recordings the service must make of it.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace crtest {

inline constexpr int kRingOnMs = 1000, kRingOffMs = 4000;

// The pace of the end-to-end runs. Sanitized and unoptimised builds cannot
// carry 16 lines at four times real time on a small machine (the service
// then opens and closes its files late): they run the same calls at twice
// real time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
inline constexpr double kSpeed = 2.0;
#else
inline constexpr double kSpeed = 4.0;
#endif

struct ScenarioCall {
  enum Kind { kIncoming, kOutgoing, kMissed };
  uint32_t card = 0, line = 0;  // line on the card
  Kind kind = kIncoming;
  int at_ms = 0;     // first ring, or the off-hook of an outgoing call
  int rings = 1;     // bursts before the answer
  int talk_ms = 0;   // off-hook to on-hook
  std::string cid;   // "" none; "fsk:NUMBER[:NAME]" (multiple format), "sdmf:NUMBER", "dtmf:NUMBER", "private"
  std::string digits;  // dialled after the off-hook
  int gap_ms = 0;      // audio the recording may miss (a card stall during the call)

  int off_hook_ms() const {
    return kind == kOutgoing ? at_ms : at_ms + (rings - 1) * (kRingOnMs + kRingOffMs) + kRingOnMs + 1500;
  }
  int on_hook_ms() const { return off_hook_ms() + talk_ms; }
  int end_ms() const {
    return kind == kMissed ? at_ms + rings * (kRingOnMs + kRingOffMs) : on_hook_ms();
  }
  std::string number() const {
    if (cid.empty() || cid == "private") return "";
    const size_t a = cid.find(':'), b = cid.find(':', a + 1);
    return cid.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  }
  std::string name() const {
    const size_t a = cid.find(':'), b = a == std::string::npos ? a : cid.find(':', a + 1);
    return b == std::string::npos ? "" : cid.substr(b + 1);
  }
};

struct CardSpec {
  std::string family;  // "older" or "newer"
  int lines = 8;
};

// The scenario: cards in order, every call on its line's timeline.
inline std::string ScenarioText(double speed, const std::vector<CardSpec>& cards,
                                const std::vector<ScenarioCall>& calls,
                                const std::map<uint32_t, std::string>& faults = {}) {
  std::ostringstream s;
  s << "speed = " << speed << "\nseed = 11\n";
  for (uint32_t k = 0; k < cards.size(); ++k) {
    s << "\n[[card]]\nbus = \"pci\"\nfamily = \"" << cards[k].family << "\"\nlines = " << cards[k].lines << "\n";
    if (faults.count(k)) s << faults.at(k);
    std::map<uint32_t, std::vector<std::string>> events;
    for (const ScenarioCall& c : calls) {
      if (c.card != k) continue;
      auto& e = events[c.line];
      auto add = [&](int at, const std::string& rest) {
        e.push_back("{at_ms = " + std::to_string(at) + ", " + rest + "}");
      };
      if (c.kind != ScenarioCall::kOutgoing) {
        add(c.at_ms, "kind = \"ring\", on_ms = " + std::to_string(kRingOnMs) + ", off_ms = " +
                         std::to_string(kRingOffMs) + ", count = " + std::to_string(c.rings));
        const std::string num = c.number();
        if (c.cid.rfind("fsk:", 0) == 0)
          add(c.at_ms + kRingOnMs + 500, "kind = \"cid_fsk\", format = \"multiple\", number = \"" + num +
                                             "\", name = \"" + c.name() + "\", datetime = \"12181405\"");
        else if (c.cid.rfind("sdmf:", 0) == 0)
          add(c.at_ms + kRingOnMs + 500, "kind = \"cid_fsk\", standard = \"v23\", format = \"single\", number = \"" +
                                             num + "\", datetime = \"12181406\"");
        else if (c.cid.rfind("dtmf:", 0) == 0)
          add(c.at_ms - 3000, "kind = \"cid_dtmf\", number = \"" + num + "\", start = \"A\", end = \"C\"");
        else if (c.cid == "private")
          add(c.at_ms + kRingOnMs + 500, "kind = \"cid_fsk\", format = \"single\", number = \"P\", datetime = \"12181407\"");
      }
      if (c.kind == ScenarioCall::kMissed) continue;
      add(c.off_hook_ms(), "kind = \"off_hook\"");
      if (!c.digits.empty()) add(c.off_hook_ms() + 400, "kind = \"dtmf\", digits = \"" + c.digits + "\"");
      // Audio on the line while the call runs: a single tone, which the DTMF
      // detector never takes for a digit (the generated speech sometimes
      // makes it hear one, the detector's talk-off, which is not what these
      // tests are about).
      if (c.talk_ms > 1700)
        add(c.off_hook_ms() + 400 + static_cast<int>(c.digits.size()) * 160 + 400,
            "kind = \"tone\", frequency = 440, level_dbm0 = -20, duration_ms = 700");
      add(c.on_hook_ms(), "kind = \"on_hook\"");
    }
    for (auto& [line, e] : events) {
      s << "[[card.line]]\nindex = " << line << "\nevents = [";
      for (size_t i = 0; i < e.size(); ++i) s << (i ? ",\n  " : "") << e[i];
      s << "]\n";
    }
  }
  return s.str();
}

// Length of a WAV file in ms, -1 when it cannot be read.
inline int64_t WavMs(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return -1;
  sf_close(f);
  if (info.samplerate != 8000 || info.channels != 1) return -2;
  return static_cast<int64_t>(info.frames) / 8;
}

}  // namespace crtest
