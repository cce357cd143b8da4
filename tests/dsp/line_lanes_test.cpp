// The line lanes at every vector level this CPU has, against the one-line
// steps (CalcVoiceLevel, DtmfRun, FskRun on the working frames): each line
// its own signal (keys at many levels and twists, caller-ID bursts in both
// modulations, noise, silence, square waves, runs of -32768, random samples),
// its own gains, block length and hook history, lines joining and leaving,
// decoders reset between frames, counters near their 32-bit limits. Results
// and both detector states are compared after every frame. Levels the CPU
// lacks are reported as not run.
//
// CARDCORE_LANES_SOAK_SECONDS=n runs the mixed comparison n seconds per level,
// CARDCORE_LANES_SOAK_LEVEL=name only that level (scripts/lanes_differential.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "core/dsp/line_lanes.h"
#include "core/dsp/pipeline.h"
#include "core/simd/simd_level.h"
#include "dsp/dsp_signals.h"

namespace {

using cardcore::DtmfState;
using cardcore::FskDecoderState;
using cardcore::kLaneLines;
using cardcore::LaneLine;
using cardcore::LaneResult;
using cardcore::simd::Level;
using dsptest::Samples;

// Every vector level the CPU has, or only CARDCORE_LANES_SOAK_LEVEL when it
// names one (the long runs take one level per process).
std::vector<Level> VectorLevels() {
  std::vector<Level> run;
  Level only;
  const bool one = cardcore::simd::Parse(std::getenv("CARDCORE_LANES_SOAK_LEVEL"), &only);
  for (Level l : cardcore::simd::kAllLevels) {
    if (l == Level::kScalar || (one && l != only)) continue;
    if (cardcore::simd::Supported(l)) {
      run.push_back(l);
    } else {
      std::printf("level %s: not run (this CPU lacks it)\n", cardcore::simd::Name(l));
    }
  }
  return run;
}

// Caller-ID bursts are made once (the transmitter is slow) and scaled per use.
const std::vector<Samples>& Bursts() {
  static const std::vector<Samples> bursts = {
      dsptest::MakeCallerId(ADSI_STANDARD_CLASS, 300, 180, 8000).signal,
      dsptest::MakeCallerId(ADSI_STANDARD_CLIP, 160, 55, 8000).signal,
  };
  return bursts;
}

// The next stretch of a line's signal.
Samples Segment(std::mt19937& rng) {
  const int n = 200 + static_cast<int>(rng() % 2400);
  switch (rng() % 9) {
    case 0: return dsptest::Silence(n);
    case 1: {
      const double rms = 20 + rng() % 3000;
      return dsptest::Noise(n, rms, rng());
    }
    case 2: return dsptest::FullScaleSquare(n, 1 + static_cast<int>(rng() % 40));
    case 3: return Samples(static_cast<size_t>(40 + rng() % 200), -32768);
    case 4: return dsptest::RandomSamples(n, rng);
    case 5:
    case 6: {
      const int key = static_cast<int>(rng() % 16);
      const double amp = 200 + rng() % 16000;
      const int length = 400 + static_cast<int>(rng() % 1200);
      const double twist_db = static_cast<double>(rng() % 13) - 6.0;
      Samples s = dsptest::KeyTone(key, amp, length, twist_db);
      dsptest::Append(s, dsptest::Silence(200 + static_cast<int>(rng() % 600)));
      return s;
    }
    default: {
      const Samples& burst = Bursts()[rng() % Bursts().size()];
      const double gain = (50 + rng() % 2500) / 1000.0;  // peak about 400 to 20000
      Samples s(burst.size());
      for (size_t i = 0; i < s.size(); ++i) s[i] = dsptest::Clip16(burst[i] * gain);
      dsptest::Append(s, dsptest::Noise(800, 30, rng()));
      return s;
    }
  }
}

struct Line {
  DtmfState dtmf, dtmf_ref;
  FskDecoderState fsk, fsk_ref;
  LaneLine lane;
  dsptest::SampleStream signal;
  unsigned away_one_in = 0;  // 0: in every call
};

// Counters far along, as on a line left alone for a long time.
void AgeCounters(FskDecoderState& s, std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: s.since_edge = INT32_MAX - static_cast<int32_t>(rng() % 400); break;
    case 1: s.bit_index = 40000 + static_cast<int32_t>(rng() % 100000); break;
    case 2: s.alternations = rng() % 2 ? 140 + static_cast<int32_t>(rng() % 100000) : INT32_MAX - 30; break;
    default: s.mark_run = rng() % 2 ? 45 + static_cast<int32_t>(rng() % 100000) : INT32_MAX - 30; break;
  }
}

struct Counts {
  long digits = 0, bytes = 0, frames = 0;
};

// Runs `frames` calls at `level` over n_lines lines; "" or the first difference.
std::string Compare(Level level, size_t n_lines, int frames, uint32_t seed, Counts& counts, bool vary_length) {
  std::mt19937 rng(seed);
  std::vector<Line> lines(n_lines);
  for (size_t i = 0; i < n_lines; ++i) {
    Line& l = lines[i];
    l.lane.dtmf = &l.dtmf;
    l.lane.fsk = &l.fsk;
    l.away_one_in = i % 4 == 0 ? 0 : 2 + rng() % 8;
    l.dtmf_ref = l.dtmf;
    l.fsk_ref = l.fsk;
  }
  LaneLine in[kLaneLines];
  LaneResult got[kLaneLines];
  for (int f = 0; f < frames; ++f) {
    const int n = vary_length && rng() % 3 == 0 ? 1 + static_cast<int>(rng() % 160) : 160;
    uint32_t mask = 0;
    for (size_t i = 0; i < n_lines; ++i) {
      Line& l = lines[i];
      if (l.away_one_in != 0 && rng() % l.away_one_in == 0) continue;
      mask |= 1u << i;
      if (rng() % 40 == 0) {  // settings and line state change now and then
        l.lane.fsk_shift = static_cast<int8_t>(3 - static_cast<int>(rng() % 8));
        l.lane.dtmf_shift = static_cast<int8_t>(1 - static_cast<int>(rng() % 8));
        l.lane.dtmf_params.block_len = rng() % 2 ? 120 : 160;
        const uint32_t hook = rng();
        l.lane.dtmf_params.hook_history = rng() % 2 ? 0 : hook;
        l.lane.dtmf_params.cid_rcv_mode = static_cast<uint8_t>(rng() % 2);
      }
      if (rng() % 150 == 0) {  // a reset request taken, a session start
        cardcore::FskResetState(l.fsk);
        l.fsk_ref = l.fsk;
        if (rng() % 2) cardcore::DtmfInit(&l.dtmf), l.dtmf_ref = l.dtmf;
      }
      if (rng() % 60 == 0) AgeCounters(l.fsk, rng), l.fsk_ref = l.fsk;
      l.lane.input = l.signal.Next(static_cast<size_t>(n), [&] { return Segment(rng); });
      in[i] = l.lane;
    }
    cardcore::RunLineLanesAt(level, mask, in, n, got);
    for (size_t i = 0; i < n_lines; ++i) {
      if ((mask & (1u << i)) == 0) continue;
      Line& l = lines[i];
      int16_t frame[160];
      uint8_t bytes[160];
      const uint16_t level_want = cardcore::CalcVoiceLevel(l.lane.input, static_cast<int16_t>(n));
      cardcore::ScaleWorkingFrame(l.lane.input, frame, n, l.lane.dtmf_shift);
      const uint8_t digit_want = cardcore::DtmfRun(l.dtmf_ref, l.lane.dtmf_params, frame, n);
      cardcore::ScaleWorkingFrame(l.lane.input, frame, n, l.lane.fsk_shift);
      const uint8_t count_want = cardcore::FskRun(l.fsk_ref, frame, n, bytes);
      const std::string where = std::string("level ") + cardcore::simd::Name(level) + ", seed " + std::to_string(seed) +
                                ", line " + std::to_string(i) + ", frame " + std::to_string(f) + ", n " + std::to_string(n);
      if (got[i].level != level_want) return where + ": level";
      if (got[i].digit != digit_want) return where + ": digit";
      if (got[i].fsk_count != count_want || std::memcmp(got[i].fsk_bytes, bytes, count_want) != 0) return where + ": bytes";
      if (!(l.dtmf == l.dtmf_ref)) return where + ": DTMF state";
      if (!(l.fsk == l.fsk_ref)) return where + ": FSK state";
      counts.digits += digit_want != cardcore::kDtmfNoDigit;
      counts.bytes += count_want;
    }
    ++counts.frames;
  }
  return "";
}

TEST(LineLanes, EveryVectorLevelMatchesTheOneLineStepsOnMixedLines) {
  for (Level level : VectorLevels()) {
    Counts counts;
    EXPECT_EQ(Compare(level, kLaneLines, 400, 7, counts, false), "");
    for (size_t n : {1, 5, 8, 9, 13}) EXPECT_EQ(Compare(level, n, 60, static_cast<uint32_t>(n), counts, false), "");
    std::printf("level %s: %ld frames, %ld digits, %ld caller-ID bytes compared\n", cardcore::simd::Name(level),
                counts.frames, counts.digits, counts.bytes);
    // The signals must exercise what they are there for.
    EXPECT_GT(counts.digits, 20);
    EXPECT_GT(counts.bytes, 100);
  }
}

TEST(LineLanes, LongMixedRunPerLevel) {
  const char* v = std::getenv("CARDCORE_LANES_SOAK_SECONDS");
  if (v == nullptr) GTEST_SKIP() << "set CARDCORE_LANES_SOAK_SECONDS (scripts/lanes_differential.sh)";
  const double seconds = std::atof(v);
  for (Level level : VectorLevels()) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    Counts counts;
    uint32_t seed = 1000;
    do {
      ASSERT_EQ(Compare(level, 1 + seed % kLaneLines, 500, seed, counts, seed % 4 == 0), "");
      ++seed;
    } while (std::chrono::steady_clock::now() < end);
    std::printf("level %s: %ld frames, %ld digits, %ld caller-ID bytes compared\n", cardcore::simd::Name(level),
                counts.frames, counts.digits, counts.bytes);
  }
}

TEST(LineLanes, FramesOfAnyLengthMatch) {
  for (Level level : VectorLevels()) {
    Counts counts;
    EXPECT_EQ(Compare(level, 11, 150, 21, counts, true), "");
  }
}

// A ring whose mean after x enters at slot pos is `mean` (sum kept in step).
void PrepareRing(int16_t (&ring)[32], uint32_t pos, int32_t& sum, int16_t x, int32_t mean) {
  const int32_t rest = 32 * mean - (x < 0 ? -int32_t{x} : x);
  ring[pos] = 0;
  for (uint32_t j = 1; j < 32; ++j) ring[(pos + j) & 31] = static_cast<int16_t>(rest / 31 + (j <= static_cast<uint32_t>(rest % 31) ? 1 : 0));
  sum = 0;
  for (int16_t v : ring) sum += v;
}

// The quotients that a float division rounds up to the next integer (the
// lanes divide in floats and correct that): the normaliser's |x| >> 4 by the
// ring mean, met by one sample; beside them the limiter's 96 by each mean.
TEST(LineLanes, QuotientsThatFloatsRoundUpComeOutExact) {
  std::vector<std::pair<int32_t, int32_t>> fsk, dtmf;  // (a, mean)
  for (int32_t m = 2; m < 2048; ++m) {
    for (int32_t a = 1; a < m; ++a) {
      if (static_cast<int32_t>(static_cast<float>(a << 15) / static_cast<float>(m)) > (a << 15) / m) fsk.push_back({a, m});
    }
  }
  // (96 by a mean happens to be one float rounding never lifts; every mean
  // the limiter can meet is taken, those above 16384 through the loop.)
  for (int32_t m = 97; m <= 32767; ++m) dtmf.push_back({96, m});
  ASSERT_FALSE(fsk.empty());
  for (Level level : VectorLevels()) {
    for (size_t at = 0; at < std::max(fsk.size(), dtmf.size()); at += kLaneLines) {
      DtmfState d[kLaneLines], d_ref[kLaneLines];
      FskDecoderState k[kLaneLines], k_ref[kLaneLines];
      LaneLine in[kLaneLines];
      int16_t x[kLaneLines][1];
      for (uint32_t i = 0; i < kLaneLines; ++i) {
        const auto [a, m] = fsk[(at + i) % fsk.size()];
        x[i][0] = static_cast<int16_t>(16 * a);
        PrepareRing(k[i].ring, k[i].ring_pos, k[i].ring_sum, x[i][0], m);
        PrepareRing(d[i].hist, d[i].hist_pos, d[i].hist_sum, x[i][0], dtmf[(at + i) % dtmf.size()].second);
        d_ref[i] = d[i];
        k_ref[i] = k[i];
        in[i].dtmf = &d[i];
        in[i].fsk = &k[i];
        in[i].input = x[i];
      }
      LaneResult got[kLaneLines];
      cardcore::RunLineLanesAt(level, 0xFFFF, in, 1, got);
      for (uint32_t i = 0; i < kLaneLines; ++i) {
        uint8_t bytes[4];
        cardcore::DtmfRun(d_ref[i], {}, x[i], 1);
        cardcore::FskRun(k_ref[i], x[i], 1, bytes);
        ASSERT_TRUE(k[i] == k_ref[i]) << cardcore::simd::Name(level) << " a " << fsk[(at + i) % fsk.size()].first
                                      << " mean " << fsk[(at + i) % fsk.size()].second;
        ASSERT_TRUE(d[i] == d_ref[i]) << cardcore::simd::Name(level) << " mean " << dtmf[(at + i) % dtmf.size()].second;
      }
    }
  }
}

// States no running line reaches (inconsistent sums, flags outside 0/1,
// positions out of range for the vector pass) go to the one-line steps and
// still come out exact.
TEST(LineLanes, StatesOutsideTheLanesRunThroughTheOneLineSteps) {
  const Samples s = dsptest::MakeCallerId(ADSI_STANDARD_CLASS, 300, 180, 5000).signal;
  for (Level level : VectorLevels()) {
    DtmfState d[3], d_ref[3];
    FskDecoderState k[3], k_ref[3];
    d[0].hist_sum = 77;     // sum out of step with the ring
    k[1].receiving = 2;     // a flag outside 0/1
    k[2].carrier_sum = -5;  // sum out of step with the window
    LaneLine in[kLaneLines];
    for (int i = 0; i < 3; ++i) {
      d_ref[i] = d[i];
      k_ref[i] = k[i];
      in[i].dtmf = &d[i];
      in[i].fsk = &k[i];
    }
    LaneResult got[kLaneLines];
    for (size_t at = 0; at + 160 <= s.size(); at += 160) {
      for (auto& l : in) l.input = s.data() + at;
      cardcore::RunLineLanesAt(level, 0x7, in, 160, got);
      for (int i = 0; i < 3; ++i) {
        uint8_t bytes[160];
        ASSERT_EQ(got[i].digit, cardcore::DtmfRun(d_ref[i], {}, s.data() + at, 160));
        ASSERT_EQ(got[i].fsk_count, cardcore::FskRun(k_ref[i], s.data() + at, 160, bytes));
        ASSERT_TRUE(d[i] == d_ref[i] && k[i] == k_ref[i]) << cardcore::simd::Name(level) << " line " << i;
      }
    }
  }
}

}  // namespace
