// DTMF as an application sees it: speech and key bursts played on simulated
// lines, through the whole core (line supervision, gains, voice-level
// threshold, stray-digit rule, confirmation), counting what the DTMF-digit
// event and GetDtmfDigits deliver, with the talk-off guard off and on.
//
// BM_DtmfOnSimulatedLines needs CARDCORE_TALKOFF_DIR (scripts/dsp_talkoff.sh
// makes it: 8 kHz signed 16-bit .raw speech files). It writes one scenario of
// three 16-line PCI cards, run at CARDCORE_LINES_SPEED times real time
// (default 10):
//   card 0  one speech file per line, off-hook: false digits per minute
//           (events, and GetDtmfDigits);
//   card 1  the same speech on on-hook lines, no ring: false digits per
//           minute that GetDtmfDigits shows;
//   card 2  one test condition per line (level, twist, frequency offset): the
//           16 keys ten times as 40 ms bursts with 40 ms gaps, over the first
//           speech file 15 dB below the tone pair, off-hook: share caught.
// spandsp's receiver on the same speech gives its false digits per minute.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <spandsp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/dtmf_conditions.h"
#include "cardcore/cardcore.h"

namespace {

namespace fs = std::filesystem;

struct Speech {
  std::string wav;              // written for the simulator
  std::vector<int16_t> samples;
};

bool WriteWav(const std::string& path, const int16_t* samples, size_t n) {
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return false;
  sf_write_short(f, samples, static_cast<sf_count_t>(n));
  sf_close(f);
  return true;
}

std::vector<Speech> LoadSpeech(const fs::path& out) {
  std::vector<Speech> files;
  const char* dir = std::getenv("CARDCORE_TALKOFF_DIR");
  if (dir == nullptr || !fs::is_directory(dir)) return files;
  std::vector<fs::path> raws;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".raw") raws.push_back(e.path());
  }
  std::sort(raws.begin(), raws.end());
  for (const fs::path& p : raws) {
    Speech s;
    std::ifstream in(p, std::ios::binary);
    int16_t buf[4096];
    while (in.read(reinterpret_cast<char*>(buf), sizeof buf) || in.gcount() > 0) {
      s.samples.insert(s.samples.end(), buf, buf + in.gcount() / 2);
    }
    s.wav = (out / (p.stem().string() + ".wav")).string();
    if (!WriteWav(s.wav, s.samples.data(), s.samples.size())) continue;
    files.push_back(std::move(s));
  }
  return files;
}

double Dbm0(const std::vector<int16_t>& s) {
  double p = 0;
  for (int16_t v : s) p += double(v) * v;
  p /= std::max<size_t>(1, s.size());
  return 10 * std::log10(std::max(p, 1.0) / (22767.0 * 22767.0 / 2));
}

using dtmfbench::Condition;
using dtmfbench::kConditions;
using dtmfbench::kKeys;
using dtmfbench::kRounds;
constexpr int kStartMs = 1000;  // lines settle (off-hook seen) before any audio

// The detection lines' background: the start of the first file, as long as
// the keys last and a little more (the simulator holds at most 30 minutes of
// audio, and each line's gain makes a copy of its file).
constexpr size_t kBackgroundSamples = 16 * 8000;

std::string Scenario(const std::vector<Speech>& speech, const std::string& background, double speed,
                     int* length_ms) {
  std::string t = "speed = " + std::to_string(speed) + "\n";
  int longest = 0;
  for (const Speech& s : speech) longest = std::max<int>(longest, static_cast<int>(s.samples.size() / 8));
  const int keys_ms = kRounds * 16 * 80;
  *length_ms = kStartMs + std::max(longest, keys_ms) + 1000;
  for (const char* state : {"off_hook", "on_hook"}) {
    t += "[[card]]\nbus = \"pci\"\nfamily = \"newer\"\nlines = 16\n";
    for (size_t i = 0; i < speech.size() && i < 16; ++i) {
      t += "[[card.line]]\nindex = " + std::to_string(i) + "\nstate = \"" + state + "\"\n";
      t += "events = [{at_ms = " + std::to_string(kStartMs) + ", kind = \"voice\", file = \"" + speech[i].wav + "\"}]\n";
    }
  }
  t += "[[card]]\nbus = \"pci\"\nfamily = \"newer\"\nlines = 16\n";
  const double speech_dbm0 = Dbm0(speech[0].samples);
  std::string digits;
  for (int r = 0; r < kRounds; ++r) digits += kKeys;
  for (size_t i = 0; i < std::size(kConditions); ++i) {
    const Condition& c = kConditions[i];
    const double pair_dbm0 =
        10 * std::log10(std::pow(10, c.low_dbm0 / 10) + std::pow(10, (c.low_dbm0 + c.twist_db) / 10));
    const double gain = pair_dbm0 - 15 - speech_dbm0;
    char line[640];
    std::snprintf(line, sizeof line,
                  "[[card.line]]\nindex = %zu\nstate = \"off_hook\"\nevents = [\n"
                  "  {at_ms = %d, kind = \"voice\", file = \"%s\", gain_db = %.2f, loop = true},\n"
                  "  {at_ms = %d, kind = \"dtmf\", digits = \"%s\", level_dbm0 = %.1f, twist_db = %.1f,"
                  " offset_pct = %.1f, on_ms = 40, off_ms = 40}]\n",
                  i, kStartMs, background.c_str(), gain, kStartMs + 200, digits.c_str(), c.low_dbm0,
                  c.twist_db, c.offset_pct);
    t += line;
  }
  return t;
}

struct Counts {
  std::map<uint32_t, std::string> events;  // channel -> keys of DTMF-digit events
  std::map<uint32_t, long> shown;          // channel -> digits GetDtmfDigits showed
  std::string error;                       // the cards did not start: the core's reports
};

// Keys of `sent` matched in order by `got` (a got key that does not match the
// next keys is a false one and is skipped).
int Matched(const std::string& sent, const std::string& got) {
  size_t at = 0;
  int n = 0;
  for (char k : got) {
    for (size_t look = at; look < sent.size() && look < at + 3; ++look) {
      if (sent[look] == k) {
        n += 1;
        at = look + 1;
        break;
      }
    }
  }
  return n;
}

Counts Run(const std::string& scenario_path, int length_ms, double speed, bool guard) {
  Counts counts;
  setenv("CARDCORE_SIM", scenario_path.c_str(), 1);
  SetDtmfGuard(guard ? 1 : 0);
  void* window = CreateNotifyWindow();
  SetNotifyWindow(window);
  SetCallEvents(1);
  BeginCard(0, 0);
  const uint32_t total = GetTotalChannels();
  if (total < 48) {
    CardReport reports[8];
    const uint32_t n = GetCardReports(0, reports, 8);
    counts.error = "the three simulated cards did not start:";
    for (uint32_t i = 0; i < n; ++i) counts.error += std::string(" ") + reports[i].text;
    EndCard();
    DestroyNotifyWindow(window);
    SetDtmfGuard(0);
    return counts;
  }
  std::vector<uint32_t> last(total, 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(length_ms / speed));
  while (std::chrono::steady_clock::now() < end) {
    CardMessage m;
    while (GetNotifyMessage(window, &m, 2) == 1) {
      if (m.message == CARDCORE_EVT_DTMF_DIGIT && m.lParam < 16) counts.events[m.wParam] += kKeys[m.lParam];
    }
    for (uint32_t ch = 0; ch < total; ++ch) {
      uint8_t codes[512];
      const uint32_t n = GetDtmfDigits(ch, codes, sizeof codes);
      // A smaller count means the digits were cleared meanwhile: all n are new.
      counts.shown[ch] += n >= last[ch] ? n - last[ch] : n;
      last[ch] = n;
    }
  }
  SetNotifyWindow(nullptr);
  EndCard();
  DestroyNotifyWindow(window);
  SetDtmfGuard(0);
  return counts;
}

// Run in a child process: the simulator's scenario time starts at the first
// device open of a process, so each session needs a process of its own.
Counts RunApart(const std::string& scenario_path, int length_ms, double speed, bool guard) {
  const std::string out = scenario_path + (guard ? ".guard" : ".plain");
  const pid_t pid = fork();
  if (pid == 0) {
    const Counts c = Run(scenario_path, length_ms, speed, guard);
    std::ofstream f(out);
    for (const auto& [ch, keys] : c.events) f << "e " << ch << " " << keys << "\n";
    for (const auto& [ch, n] : c.shown) f << "s " << ch << " " << n << "\n";
    if (!c.error.empty()) f << "x 0 " << c.error << "\n";
    f.close();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Counts c;
  std::ifstream f(out);
  std::string kind;
  uint32_t ch = 0;
  while (f >> kind >> ch) {
    if (kind == "e") {
      f >> c.events[ch];
    } else if (kind == "x") {
      std::getline(f, c.error);
    } else {
      f >> c.shown[ch];
    }
  }
  return c;
}

long SpandspDigits(const std::vector<int16_t>& s) {
  long digits = 0;
  auto count = [](void* user, const char*, int len) { *static_cast<long*>(user) += len; };
  dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, count, &digits);
  dtmf_rx(rx, s.data(), static_cast<int>(s.size()));
  dtmf_rx_free(rx);
  return digits;
}

void BM_DtmfOnSimulatedLines(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("cardcore_dtmf_lines_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::vector<Speech> speech = LoadSpeech(dir);
  if (speech.empty()) {
    state.SkipWithError("set CARDCORE_TALKOFF_DIR (scripts/dsp_talkoff.sh)");
    fs::remove_all(dir);
    return;
  }
  const char* sp = std::getenv("CARDCORE_LINES_SPEED");
  const double speed = sp != nullptr ? std::atof(sp) : 10.0;
  int length_ms = 0;
  const std::string path = (dir / "lines.toml").string();
  const std::string background = (dir / "background.wav").string();
  if (!WriteWav(background, speech[0].samples.data(), std::min(speech[0].samples.size(), kBackgroundSamples))) {
    state.SkipWithError("cannot write the background sound file");
    fs::remove_all(dir);
    return;
  }
  std::ofstream(path) << Scenario(speech, background, speed, &length_ms);
  // The core's bridge libraries sit beside this binary.
  const fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
  setenv("CARDCORE_CH365_LIB", (self / "libCH365DLL.so").c_str(), 1);
  setenv("CARDCORE_CH375_LIB", "/nonexistent/libCH375DLL.so", 1);
  setenv("CARDCORE_AUDIO", "none", 1);

  // Each card has 16 lines: the first 16 files are played, and counted here.
  const size_t n = std::min<size_t>(speech.size(), 16);
  double minutes = 0;
  long theirs = 0;
  for (size_t i = 0; i < n; ++i) {
    minutes += speech[i].samples.size() / 8000.0 / 60.0;
    theirs += SpandspDigits(speech[i].samples);
  }
  std::string sent;
  for (int r = 0; r < kRounds; ++r) sent += kKeys;
  for (auto _ : state) {
    for (int guard = 0; guard < 2; ++guard) {
      const Counts c = RunApart(path, length_ms, speed, guard != 0);
      if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        fs::remove_all(dir);
        return;
      }
      const std::string g = guard ? "guard_" : "";
      long off_events = 0, off_shown = 0, on_shown = 0;
      for (uint32_t ch = 0; ch < n; ++ch) {
        auto e = c.events.find(ch);
        off_events += e == c.events.end() ? 0 : static_cast<long>(e->second.size());
        auto s = c.shown.find(ch);
        off_shown += s == c.shown.end() ? 0 : s->second;
        auto o = c.shown.find(16 + ch);
        on_shown += o == c.shown.end() ? 0 : o->second;
      }
      state.counters[g + "offhook_events_per_min"] = off_events / minutes;
      state.counters[g + "offhook_shown_per_min"] = off_shown / minutes;
      state.counters[g + "onhook_shown_per_min"] = on_shown / minutes;
      for (size_t i = 0; i < std::size(kConditions); ++i) {
        auto e = c.events.find(static_cast<uint32_t>(32 + i));
        const std::string got = e == c.events.end() ? "" : e->second;
        state.counters[g + kConditions[i].name + "_pct"] = 100.0 * Matched(sent, got) / sent.size();
      }
    }
  }
  state.counters["speech_minutes"] = minutes;
  state.counters["spandsp_per_min"] = theirs / minutes;
  fs::remove_all(dir);
}
BENCHMARK(BM_DtmfOnSimulatedLines)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
