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

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

Samples CallerId(int standard, double peak) {
  return dsptest::MakeCallerId(standard, 300, 180, peak).signal;
}

Samples Dtmf(const char* digits, int level) { return dsptest::SpandspDtmf(digits, level, 80, 80); }

// About 12 s of a line: caller-ID in both modulations, digits, quiet noise.
const Samples& LineSignal() {
  static const Samples signal = [] {
    Samples s;
    uint32_t seed = 1;
    auto noise = [&](int n, int amp) {
      Samples z(n);
      for (auto& v : z) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % (2 * amp + 1) - amp);
      }
      return z;
    };
    Append(s, noise(4000, 30));
    Append(s, CallerId(ADSI_STANDARD_CLASS, 6000));
    Append(s, noise(8000, 30));
    Append(s, CallerId(ADSI_STANDARD_CLIP, 3000));
    Append(s, noise(4000, 30));
    Append(s, Dtmf("0123456789*#ABCD", -12));
    Append(s, noise(8000, 60));
    Append(s, Dtmf("5551234", -20));
    Append(s, noise(4000, 30));
    s.resize(s.size() / kFrame * kFrame);
    return s;
  }();
  return signal;
}

void PrepareOurs() {
  g_driver.config.cid_rcv_mode = 0;
  for (int ch = 0; ch < kLines; ++ch) {
    g_driver.channel_table[ch].dtmf_block_len = 120;
    g_driver.channel_table[ch].hook_history = 0;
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

void BM_OurDtmfDetect(benchmark::State& state) {
  const Samples& s = LineSignal();
  PrepareOurs();
  unsigned sink = 0;
  for (auto _ : state) Pass(s, [&](int ch, const int16_t* x) { sink += cardcore::DtmfDetect(static_cast<int16_t>(ch), x, kFrame); });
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

BENCHMARK(BM_OurDtmfDetect)->Unit(benchmark::kMillisecond);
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
  g_driver.channel_table[0].dtmf_block_len = 120;
  g_driver.channel_table[0].hook_history = hook_history;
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
  long off_hook = 0, on_hook_cid = 0, on_hook_plain = 0, theirs = 0;
  double samples = 0;
  for (auto _ : state) {
    off_hook = on_hook_cid = on_hook_plain = theirs = 0;
    samples = 0;
    for (const Samples& s : files) {
      off_hook += OurDigits(s, 0, 0, 3);         // off-hook: dial path, gain code 4
      on_hook_plain += OurDigits(s, 0, 1, 2);    // on-hook lately, cid_rcv_mode 0
      on_hook_cid += OurDigits(s, 1, 1, 2);      // on-hook lately, cid_rcv_mode 1
      theirs += SpandspDigits(s);
      samples += static_cast<double>(s.size());
    }
  }
  double minutes = samples / 8000.0 / 60.0;
  state.counters["minutes"] = minutes;
  state.counters["ours_mode0_offhook_per_min"] = off_hook / minutes;
  state.counters["ours_mode0_onhook_per_min"] = on_hook_plain / minutes;
  state.counters["ours_mode1_onhook_per_min"] = on_hook_cid / minutes;
  state.counters["spandsp_per_min"] = theirs / minutes;
}
BENCHMARK(BM_TalkOff)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
