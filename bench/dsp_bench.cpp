// DTMF detector and FSK caller-ID decoder beside spandsp's DTMF and FSK
// receivers, on the same realistic line signal, frame by frame over 16 lines
// (one card). Figures: ns per sample per channel; BM_DspBudget gives the
// ratio (our DTMF + FSK) / (spandsp DTMF + FSK) measured in one loop.
//
// BM_TalkOff counts digits reported on speech: set CARDCORE_TALKOFF_DIR to a
// folder of 8 kHz signed 16-bit mono .raw files (scripts/dsp_talkoff.sh makes
// them with espeak-ng and sox and runs this benchmark).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <spandsp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/dtmf_conditions.h"
#include "bench/line_signal.h"
#include "core/dsp/dtmf.h"
#include "core/dsp/fsk.h"
#include "core/state/driver_state.h"
#include "tests/dsp/dsp_reference.h"
#include "tests/dsp/dsp_signals.h"

namespace {

using cardcore::g_driver;
using dsptest::Append;
using dsptest::Samples;
constexpr int kLines = 16;
constexpr int kFrame = 160;

using dspbench::LineSignal;

void PrepareOurs() {
  g_driver.config.cid_rcv_mode = 0;
  for (int ch = 0; ch < kLines; ++ch) {
    g_driver.channel_table[ch].dtmf_block_len.store(120);
    g_driver.channel_table[ch].hook_history.store(0);
    cardcore::DtmfInit(&g_driver.dtmf_state[ch]);
    cardcore::FskReset(static_cast<uint32_t>(ch));
  }
}

struct SpandspLines {
  dtmf_rx_state_t* dtmf[kLines];
  fsk_rx_state_t* fsk[kLines];
  SpandspLines() {
    for (int i = 0; i < kLines; ++i) {
      dtmf[i] = dtmf_rx_init(nullptr, nullptr, nullptr);
      fsk[i] = fsk_rx_init(nullptr, &preset_fsk_specs[FSK_BELL202], FSK_FRAME_MODE_ASYNC,
                           [](void*, int) {}, nullptr);
    }
  }
  ~SpandspLines() {
    for (int i = 0; i < kLines; ++i) {
      dtmf_rx_free(dtmf[i]);
      fsk_rx_free(fsk[i]);
    }
  }
};

// One pass of the signal over all lines; the lines are offset so that they
// carry different parts of it at any one time.
template <class PerFrame>
void Pass(const Samples& s, PerFrame per_frame) {
  const size_t frames = s.size() / kFrame;
  for (size_t f = 0; f < frames; ++f)
    for (int ch = 0; ch < kLines; ++ch)
      per_frame(ch, s.data() + ((f + static_cast<size_t>(ch) * 37) % frames) * kFrame);
}

void SetRate(benchmark::State& state, const Samples& s) {
  state.counters["per_sample_ch"] = benchmark::Counter(
      static_cast<double>(s.size()) * kLines,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Argument 1: with the talk-off guard on (its checks run on the blocks that
// look like a key, here the digits of the line signal).
void BM_OurDtmfDetect(benchmark::State& state) {
  const Samples& s = LineSignal();
  PrepareOurs();
  cardcore::SetDtmfGuardRequested(state.range(0) != 0);
  unsigned sink = 0;
  for (auto _ : state) Pass(s, [&](int ch, const int16_t* x) { sink += cardcore::DtmfDetect(static_cast<int16_t>(ch), x, kFrame); });
  cardcore::SetDtmfGuardRequested(false);
  benchmark::DoNotOptimize(sink);
  SetRate(state, s);
}

void BM_SpandspDtmfRx(benchmark::State& state) {
  const Samples& s = LineSignal();
  SpandspLines sp;
  for (auto _ : state) Pass(s, [&](int ch, const int16_t* x) { dtmf_rx(sp.dtmf[ch], x, kFrame); });
  SetRate(state, s);
}

void BM_OurFskDecode(benchmark::State& state) {
  const Samples& s = LineSignal();
  PrepareOurs();
  uint8_t out[kFrame];
  unsigned sink = 0;
  for (auto _ : state) Pass(s, [&](int ch, const int16_t* x) { sink += cardcore::FskDecode(static_cast<int16_t>(ch), x, kFrame, out); });
  benchmark::DoNotOptimize(sink);
  SetRate(state, s);
}

void BM_SpandspFskRx(benchmark::State& state) {
  const Samples& s = LineSignal();
  SpandspLines sp;
  for (auto _ : state) Pass(s, [&](int ch, const int16_t* x) { fsk_rx(sp.fsk[ch], x, kFrame); });
  SetRate(state, s);
}

// The plain transcriptions (windows re-summed, restoring division, shifted
// delay lines), for the size of the speed-ups.
void BM_PlainDtmf(benchmark::State& state) {
  const Samples& s = LineSignal();
  static ref::Dtmf lines[kLines];
  ref::DtmfEnv env;
  unsigned sink = 0;
  uint8_t d;
  for (auto _ : state)
    Pass(s, [&](int ch, const int16_t* x) {
      for (int i = 0; i < kFrame; ++i) sink += ref::DtmfStep(lines[ch], env, x[i], &d);
    });
  benchmark::DoNotOptimize(sink);
  SetRate(state, s);
}

void BM_PlainFsk(benchmark::State& state) {
  const Samples& s = LineSignal();
  static ref::Fsk lines[kLines];
  unsigned sink = 0;
  for (auto _ : state)
    Pass(s, [&](int ch, const int16_t* x) {
      for (int i = 0; i < kFrame; ++i) sink += ref::FskStep(lines[ch], x[i]);
    });
  benchmark::DoNotOptimize(sink);
  SetRate(state, s);
}

// Both pairs timed in the same loop; ratio = ours / spandsp.
void BM_DspBudget(benchmark::State& state) {
  const Samples& s = LineSignal();
  PrepareOurs();
  SpandspLines sp;
  uint8_t out[kFrame];
  unsigned sink = 0;
  double ours = 0, theirs = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto t0 = Clock::now();
    Pass(s, [&](int ch, const int16_t* x) {
      sink += cardcore::DtmfDetect(static_cast<int16_t>(ch), x, kFrame);
      sink += cardcore::FskDecode(static_cast<int16_t>(ch), x, kFrame, out);
    });
    auto t1 = Clock::now();
    Pass(s, [&](int ch, const int16_t* x) {
      dtmf_rx(sp.dtmf[ch], x, kFrame);
      fsk_rx(sp.fsk[ch], x, kFrame);
    });
    auto t2 = Clock::now();
    ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
    theirs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  benchmark::DoNotOptimize(sink);
  double samples = static_cast<double>(s.size()) * kLines * static_cast<double>(state.iterations());
  state.counters["ours_ns"] = ours / samples;
  state.counters["spandsp_ns"] = theirs / samples;
  state.counters["ratio"] = ours / theirs;
}

BENCHMARK(BM_OurDtmfDetect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpandspDtmfRx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurFskDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpandspFskRx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDtmf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFsk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DspBudget)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------- talk-off ----

std::vector<Samples> LoadTalkOff() {
  std::vector<Samples> files;
  const char* dir = std::getenv("CARDCORE_TALKOFF_DIR");
  if (dir == nullptr) return files;
  DIR* d = opendir(dir);
  if (d == nullptr) return files;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() < 5 || name.substr(name.size() - 4) != ".raw") continue;
    FILE* f = std::fopen((std::string(dir) + "/" + name).c_str(), "rb");
    if (f == nullptr) continue;
    Samples s;
    int16_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 2, 4096, f)) > 0) s.insert(s.end(), buf, buf + n);
    std::fclose(f);
    s.resize(s.size() / kFrame * kFrame);
    files.push_back(std::move(s));
  }
  closedir(d);
  return files;
}

// Digits our detector reports on the audio; the input is scaled as the
// pipeline's DTMF path does (>> shift) and the line's hook history is given.
long OurDigits(const Samples& s, uint8_t mode, uint32_t hook_history, int shift) {
  g_driver.config.cid_rcv_mode = mode;
  g_driver.channel_table[0].dtmf_block_len.store(120);
  g_driver.channel_table[0].hook_history.store(hook_history);
  cardcore::DtmfInit(&g_driver.dtmf_state[0]);
  long digits = 0;
  int16_t frame[kFrame];
  for (size_t i = 0; i < s.size(); i += kFrame) {
    for (int k = 0; k < kFrame; ++k) frame[k] = static_cast<int16_t>(s[i + k] >> shift);
    digits += cardcore::DtmfDetect(0, frame, kFrame) != cardcore::kDtmfNoDigit;
  }
  g_driver.config.cid_rcv_mode = 0;
  return digits;
}

long SpandspDigits(const Samples& s) {
  long digits = 0;
  auto count = [](void* user, const char*, int len) { *static_cast<long*>(user) += len; };
  dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, count, &digits);
  for (size_t i = 0; i < s.size(); i += kFrame) dtmf_rx(rx, s.data() + i, kFrame);
  dtmf_rx_free(rx);
  return digits;
}

void BM_TalkOff(benchmark::State& state) {
  static const std::vector<Samples> files = LoadTalkOff();
  if (files.empty()) {
    state.SkipWithError("set CARDCORE_TALKOFF_DIR (scripts/dsp_talkoff.sh)");
    return;
  }
  long off_hook[2] = {}, on_hook_cid[2] = {}, on_hook_plain[2] = {}, theirs = 0;
  double samples = 0;
  for (auto _ : state) {
    theirs = 0;
    samples = 0;
    for (int guard = 0; guard < 2; ++guard) {
      cardcore::SetDtmfGuardRequested(guard != 0);
      off_hook[guard] = on_hook_cid[guard] = on_hook_plain[guard] = 0;
      for (const Samples& s : files) {
        off_hook[guard] += OurDigits(s, 0, 0, 3);       // off-hook: dial path, gain code 4
        on_hook_plain[guard] += OurDigits(s, 0, 1, 2);  // on-hook lately, cid_rcv_mode 0
        on_hook_cid[guard] += OurDigits(s, 1, 1, 2);    // on-hook lately, cid_rcv_mode 1
      }
    }
    cardcore::SetDtmfGuardRequested(false);
    for (const Samples& s : files) {
      theirs += SpandspDigits(s);
      samples += static_cast<double>(s.size());
    }
  }
  double minutes = samples / 8000.0 / 60.0;
  state.counters["minutes"] = minutes;
  static const char* const kGuard[2] = {"", "guard_"};
  for (int guard = 0; guard < 2; ++guard) {
    const std::string g = kGuard[guard];
    state.counters["ours_" + g + "mode0_offhook_per_min"] = off_hook[guard] / minutes;
    state.counters["ours_" + g + "mode0_onhook_per_min"] = on_hook_plain[guard] / minutes;
    state.counters["ours_" + g + "mode1_onhook_per_min"] = on_hook_cid[guard] / minutes;
  }
  state.counters["spandsp_per_min"] = theirs / minutes;
}
BENCHMARK(BM_TalkOff)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// ------------------------------------------------------ detection figures ----
//
// BM_DtmfDetection: share of digits caught under the usual test conditions,
// with the guard off and on, and spandsp's receiver on the same audio. Each
// condition sends the 16 keys ten times as 40 ms bursts with 40 ms gaps over
// a speech background 15 dB below the tone pair (the first talk-off file, or
// none when CARDCORE_TALKOFF_DIR is unset), through the off-hook dial path.

namespace detection {

constexpr double kRow[4] = {697, 770, 852, 941};
constexpr double kColumn[4] = {1209, 1336, 1477, 1633};
constexpr int kBurst = 320, kGap = 320;

using dtmfbench::Condition;
using dtmfbench::kConditions;
using dtmfbench::kKeys;
using dtmfbench::kRounds;

// Peak of a sine at `dbm0` in 16-bit samples.
double Peak(double dbm0) { return 22767.0 * std::pow(10.0, dbm0 / 20.0); }

// The keys as bursts and gaps, with the speech background mixed in.
Samples Signal(const Condition& c, const Samples& speech, uint8_t* sent) {
  Samples s;
  const double low = Peak(c.low_dbm0), high = Peak(c.low_dbm0 + c.twist_db);
  const double tone_power = (low * low + high * high) / 2;
  double speech_power = 0;
  for (int16_t v : speech) speech_power += double(v) * v;
  speech_power = speech.empty() ? 0 : speech_power / speech.size();
  const double speech_gain = speech_power > 0 ? std::sqrt(tone_power / speech_power) * std::pow(10.0, -15.0 / 20) : 0;
  const double f = 1 + c.offset_pct / 100;
  size_t at = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int key = 0; key < 16; ++key) {
      const char* p = std::strchr("123A456B789C*0#D", kKeys[key]);
      const int pos = static_cast<int>(p - "123A456B789C*0#D");
      const double fr = kRow[pos / 4] * f, fc = kColumn[pos % 4] * f;
      sent[round * 16 + key] = static_cast<uint8_t>(key);
      for (int n = 0; n < kBurst + kGap; ++n, ++at) {
        double v = 0;
        if (n < kBurst) v = low * std::sin(2 * M_PI * fr * n / 8000) + high * std::sin(2 * M_PI * fc * n / 8000 + 1);
        if (!speech.empty()) v += speech_gain * speech[at % speech.size()];
        s.push_back(static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)));
      }
    }
  }
  return s;
}

// Digits caught by our detector: a burst counts when its key is reported
// during the burst or the gap after it.
int OurCaught(const Samples& s, const uint8_t* sent, bool guard) {
  cardcore::SetDtmfGuardRequested(guard);
  g_driver.config.cid_rcv_mode = 0;
  g_driver.channel_table[0].dtmf_block_len.store(120);
  g_driver.channel_table[0].hook_history.store(0);
  cardcore::DtmfInit(&g_driver.dtmf_state[0]);
  int caught = 0;
  const int per = kBurst + kGap;
  for (int b = 0; b < kRounds * 16; ++b) {
    bool hit = false;
    for (int i = 0; i < per; i += kFrame) {
      int16_t frame[kFrame];
      const int n = std::min(kFrame, per - i);
      for (int k = 0; k < n; ++k) frame[k] = static_cast<int16_t>(s[b * per + i + k] >> 3);
      hit |= cardcore::DtmfDetect(0, frame, static_cast<int16_t>(n)) == sent[b];
    }
    caught += hit;
  }
  cardcore::SetDtmfGuardRequested(false);
  return caught;
}

int SpandspCaught(const Samples& s, const uint8_t* sent) {
  std::string got;
  auto collect = [](void* user, const char* d, int len) { static_cast<std::string*>(user)->append(d, len); };
  dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, collect, &got);
  int caught = 0;
  const int per = kBurst + kGap;
  for (int b = 0; b < kRounds * 16; ++b) {
    got.clear();
    dtmf_rx(rx, s.data() + b * per, per);
    caught += got.find(kKeys[sent[b]]) != std::string::npos;
  }
  dtmf_rx_free(rx);
  return caught;
}

}  // namespace detection

void BM_DtmfDetection(benchmark::State& state) {
  static const std::vector<Samples> files = LoadTalkOff();
  const Samples speech = files.empty() ? Samples{} : files[0];
  for (auto _ : state) {
    for (const detection::Condition& c : detection::kConditions) {
      uint8_t sent[detection::kRounds * 16];
      const Samples s = detection::Signal(c, speech, sent);
      const double total = detection::kRounds * 16;
      const std::string name = c.name;
      state.counters[name + "_off_pct"] = 100 * detection::OurCaught(s, sent, false) / total;
      state.counters[name + "_guard_pct"] = 100 * detection::OurCaught(s, sent, true) / total;
      state.counters[name + "_spandsp_pct"] = 100 * detection::SpandspCaught(s, sent) / total;
    }
  }
}
BENCHMARK(BM_DtmfDetection)->Unit(benchmark::kMillisecond)->Iterations(1);
