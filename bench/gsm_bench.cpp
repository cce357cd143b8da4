// GSM 06.10 encoding: our encoder at every vector level this CPU has against
// libgsm's gsm_encode and spandsp's gsm0610_encode, on speech-like signal,
// per 16-line card (one frame on each line) and per frame amortised over the
// card. Each benchmark times ours and the anchors in interleaved rounds of
// the same frames, so the ratios (x_libgsm, x_spandsp) see the same machine
// state; the reported time is ours.
#include <benchmark/benchmark.h>
#include <gsm.h>
#include <spandsp.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/gsm/gsm_encoder.h"
#include "core/gsm/gsm_lanes.h"
#include "core/simd/simd_level.h"
#include "platform/signals/signals.h"

namespace {

using cardcore::simd::Level;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 16;
constexpr int kFrames = 200;  // 4 s of each line, looped

struct Signals {
  std::vector<int16_t> line[kLines];
  Signals() {
    for (int l = 0; l < kLines; ++l) line[l] = plat::signals::SpeechLike(-12.0 - l, 160 * kFrames, 40 + l);
  }
  const int16_t* at(int l, int f) const { return line[l].data() + 160 * f; }
};
const Signals& Sig() {
  static const Signals s;
  return s;
}

// The two anchors, each with one state per line.
struct Anchors {
  gsm lib[kLines];
  gsm0610_state_t* spandsp[kLines];
  Anchors() {
    for (int l = 0; l < kLines; ++l) {
      lib[l] = gsm_create();
      spandsp[l] = gsm0610_init(nullptr, GSM0610_PACKING_VOIP);
    }
  }
  ~Anchors() {
    for (int l = 0; l < kLines; ++l) {
      gsm_destroy(lib[l]);
      gsm0610_free(spandsp[l]);
    }
  }
  void LibgsmCard(int f, uint8_t (*out)[33]) {
    for (int l = 0; l < kLines; ++l) {
      gsm_signal x[160];
      std::memcpy(x, Sig().at(l, f), sizeof(x));
      gsm_encode(lib[l], x, out[l]);
    }
  }
  void SpandspCard(int f, uint8_t (*out)[33]) {
    for (int l = 0; l < kLines; ++l) gsm0610_encode(spandsp[l], out[l], Sig().at(l, f), 160);
  }
};

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Times `ours` (one 16-line card per call) against both anchors, interleaved.
template <class Ours>
void RunCard(benchmark::State& state, Ours&& ours) {
  Anchors anchors;
  uint8_t out[kLines][33];
  double t_ours = 0, t_lib = 0, t_spandsp = 0;
  int f = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    ours(f, out);
    const auto b = Clock::now();
    anchors.LibgsmCard(f, out);
    const auto c = Clock::now();
    anchors.SpandspCard(f, out);
    const auto d = Clock::now();
    benchmark::DoNotOptimize(out);
    t_ours += Seconds(a, b);
    t_lib += Seconds(b, c);
    t_spandsp += Seconds(c, d);
    state.SetIterationTime(Seconds(a, b));
    f = (f + 1) % kFrames;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["us_per_card"] = 1e6 * t_ours / n;
  state.counters["us_per_frame"] = 1e6 * t_ours / n / kLines;
  state.counters["libgsm_us_per_frame"] = 1e6 * t_lib / n / kLines;
  state.counters["spandsp_us_per_frame"] = 1e6 * t_spandsp / n / kLines;
  state.counters["x_libgsm"] = t_ours / t_lib;
  state.counters["x_spandsp"] = t_ours / t_spandsp;
}

// Our lane encoder at one level, all 16 lines of a card in one call.
void BM_GsmOwnCard(benchmark::State& state) {
  const Level level = static_cast<Level>(state.range(0));
  if (!cardcore::simd::Supported(level)) {
    state.SkipWithError("this CPU lacks the level");
    return;
  }
  cardcore::gsm::LaneState lanes;
  cardcore::gsm::ResetAllLanes(lanes);
  RunCard(state, [&](int f, uint8_t (*out)[33]) {
    const int16_t* pcm[kLines];
    uint8_t* frames[kLines];
    for (int l = 0; l < kLines; ++l) pcm[l] = Sig().at(l, f), frames[l] = out[l];
    cardcore::gsm::EncodeLanesAt(level, lanes, 0xFFFF, pcm, frames);
  });
  state.SetLabel(cardcore::simd::Name(level));
}
BENCHMARK(BM_GsmOwnCard)
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Our one-line encoder, line after line (what a line outside a card uses).
void BM_GsmOwnOneLineAtATime(benchmark::State& state) {
  cardcore::gsm::EncoderState st[kLines];
  for (auto& s : st) cardcore::gsm::Reset(s);
  RunCard(state, [&](int f, uint8_t (*out)[33]) {
    for (int l = 0; l < kLines; ++l) cardcore::gsm::EncodeFrame(st[l], Sig().at(l, f), out[l]);
  });
}
BENCHMARK(BM_GsmOwnOneLineAtATime)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Cards with fewer recorded lines: the cost of a pass does not shrink with
// the lanes in use (AVX2 and AVX-512 take 16 at once, SSE2 8).
void BM_GsmOwnCardLinesRecorded(benchmark::State& state) {
  const uint32_t mask = (1u << state.range(0)) - 1;
  cardcore::gsm::LaneState lanes;
  cardcore::gsm::ResetAllLanes(lanes);
  uint8_t out[kLines][33];
  int f = 0;
  for (auto _ : state) {
    const int16_t* pcm[kLines];
    uint8_t* frames[kLines];
    for (int l = 0; l < kLines; ++l) pcm[l] = Sig().at(l, f), frames[l] = out[l];
    cardcore::gsm::EncodeLanes(lanes, mask, pcm, frames);
    benchmark::DoNotOptimize(out);
    f = (f + 1) % kFrames;
  }
  state.SetLabel(cardcore::simd::Name(cardcore::simd::Active()));
}
BENCHMARK(BM_GsmOwnCardLinesRecorded)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace
