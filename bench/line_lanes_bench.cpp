// The line lanes (voice level + DTMF + FSK of a card's lines side by side) at
// every vector level this CPU has, beside spandsp's dtmf_rx + adsi_rx, on
// the same workload in one run: 256 channels (16 cards of 16 lines), the
// detector benchmarks' line signal in 160-sample frames, each channel at its
// own place in it. Figures are thread CPU time, medians of interleaved
// rounds (so that a busy machine slows every contender alike):
//   <level>_ns, spandsp_ns   ns per channel-sample
//   <level>_ratio            ours / spandsp
//   <level>_block_us         one 16-line card's block (2560 channel-samples)
// The level in use (CARDCORE_SIMD or the CPU's best) is printed as well.
#include <benchmark/benchmark.h>
#include <spandsp.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench/line_signal.h"
#include "core/dsp/line_lanes.h"
#include "core/simd/simd_level.h"

namespace {

using cardcore::kLaneLines;
using cardcore::simd::Level;
using dspbench::Samples;

constexpr int kCards = 16;
constexpr int kChannels = kCards * static_cast<int>(kLaneLines);
constexpr int kFrame = 160;

double ThreadNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Frame f of channel ch: channels are spread over the signal.
const int16_t* FrameOf(const Samples& s, size_t f, int ch) {
  const size_t frames = s.size() / kFrame;
  return s.data() + ((f + static_cast<size_t>(ch) * 37) % frames) * kFrame;
}

struct OurLines {
  cardcore::DtmfState dtmf[kChannels];
  cardcore::FskDecoderState fsk[kChannels];
  cardcore::LaneLine lines[kCards][kLaneLines];
  OurLines() {
    for (int c = 0; c < kCards; ++c) {
      for (uint32_t i = 0; i < kLaneLines; ++i) {
        cardcore::LaneLine& l = lines[c][i];
        l.dtmf = &dtmf[c * kLaneLines + i];
        l.fsk = &fsk[c * kLaneLines + i];
        l.fsk_shift = 0;    // default cid_rcv_gain 3: copy
        l.dtmf_shift = -2;  // on-hook DTMF path: divide by 4
        l.dtmf_params.block_len = 120;
      }
    }
  }
  unsigned Pass(Level level, const Samples& s) {
    unsigned sink = 0;
    cardcore::LaneResult r[kLaneLines];
    for (size_t f = 0; f < s.size() / kFrame; ++f) {
      for (int c = 0; c < kCards; ++c) {
        for (uint32_t i = 0; i < kLaneLines; ++i) lines[c][i].input = FrameOf(s, f, c * static_cast<int>(kLaneLines) + static_cast<int>(i));
        cardcore::RunLineLanesAt(level, 0xFFFF, lines[c], kFrame, r);
        for (const auto& x : r) sink += x.digit + x.fsk_count + x.level;
      }
    }
    return sink;
  }
};

struct SpandspLines {
  dtmf_rx_state_t* dtmf[kChannels];
  adsi_rx_state_t* adsi[kChannels];
  SpandspLines() {
    for (int i = 0; i < kChannels; ++i) {
      dtmf[i] = dtmf_rx_init(nullptr, nullptr, nullptr);
      adsi[i] = adsi_rx_init(nullptr, ADSI_STANDARD_CLASS, [](void*, const uint8_t*, int) {}, nullptr);
    }
  }
  ~SpandspLines() {
    for (int i = 0; i < kChannels; ++i) {
      dtmf_rx_free(dtmf[i]);
      adsi_rx_free(adsi[i]);
    }
  }
  void Pass(const Samples& s) {
    for (size_t f = 0; f < s.size() / kFrame; ++f) {
      for (int ch = 0; ch < kChannels; ++ch) {
        const int16_t* x = FrameOf(s, f, ch);
        dtmf_rx(dtmf[ch], x, kFrame);
        adsi_rx(adsi[ch], x, kFrame);
      }
    }
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_LineLanesVsSpandsp(benchmark::State& state) {
  const Samples& s = dspbench::LineSignal();
  const double channel_samples = static_cast<double>(s.size()) * kChannels;
  std::vector<Level> levels;
  for (Level l : cardcore::simd::kAllLevels) {
    if (cardcore::simd::Supported(l)) levels.push_back(l);
  }
  constexpr int kRounds = 5;
  std::vector<std::vector<double>> ours(levels.size());
  std::vector<double> theirs;
  unsigned sink = 0;
  for (auto _ : state) {
    OurLines lines;
    SpandspLines sp;
    for (int round = 0; round < kRounds; ++round) {
      for (size_t i = 0; i < levels.size(); ++i) {
        const double t0 = ThreadNs();
        sink += lines.Pass(levels[i], s);
        ours[i].push_back((ThreadNs() - t0) / channel_samples);
      }
      const double t0 = ThreadNs();
      sp.Pass(s);
      theirs.push_back((ThreadNs() - t0) / channel_samples);
    }
  }
  benchmark::DoNotOptimize(sink);
  const double spandsp_ns = Median(theirs);
  state.counters["spandsp_ns"] = spandsp_ns;
  std::printf("active level: %s\n", cardcore::simd::Name(cardcore::simd::Active()));
  std::printf("%-8s %10s %8s %12s\n", "level", "ns/ch-smp", "ratio", "block_us");
  for (size_t i = 0; i < levels.size(); ++i) {
    const std::string name = cardcore::simd::Name(levels[i]);
    const double ns = Median(ours[i]);
    state.counters[name + "_ns"] = ns;
    state.counters[name + "_ratio"] = ns / spandsp_ns;
    state.counters[name + "_block_us"] = ns * kFrame * kLaneLines / 1000.0;
    std::printf("%-8s %10.2f %8.3f %12.2f\n", name.c_str(), ns, ns / spandsp_ns, ns * kFrame * kLaneLines / 1000.0);
  }
  std::printf("%-8s %10.2f %8.3f %12.2f\n", "spandsp", spandsp_ns, 1.0, spandsp_ns * kFrame * kLaneLines / 1000.0);
}
BENCHMARK(BM_LineLanesVsSpandsp)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
