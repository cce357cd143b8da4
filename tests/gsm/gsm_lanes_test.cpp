// The lane encoder at every vector level this CPU has, against libgsm: each
// lane its own line with its own signal and libgsm state, lanes joining at
// different frames, lanes left out of some calls (their state must wait),
// 1 to 16 lanes. Levels the CPU lacks are reported as not run.
//
// CARDCORE_GSM_SOAK_SECONDS=n runs the mixed comparison n seconds per level,
// CARDCORE_GSM_SOAK_LEVEL=name only that level (scripts/gsm_differential.sh).
#include <gsm.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/gsm/gsm_lanes.h"
#include "core/simd/simd_level.h"
#include "gsm/gsm_signals.h"

namespace {

using cardcore::gsm::kMaxLanes;
using cardcore::gsm::LaneState;
using cardcore::simd::Level;
using gsmtest::Kind;

struct GsmDeleter {
  void operator()(gsm g) const { gsm_destroy(g); }
};
using Libgsm = std::unique_ptr<gsm_state, GsmDeleter>;

// Every level the CPU has, or only CARDCORE_GSM_SOAK_LEVEL when it names one
// (the long runs take one level per process).
std::vector<Level> Levels() {
  std::vector<Level> run;
  Level only;
  const bool one = cardcore::simd::Parse(std::getenv("CARDCORE_GSM_SOAK_LEVEL"), &only);
  for (Level l : cardcore::simd::kAllLevels) {
    if (one && l != only) continue;
    if (cardcore::simd::Supported(l)) {
      run.push_back(l);
    } else {
      std::printf("level %s: not run (this CPU lacks it)\n", cardcore::simd::Name(l));
    }
  }
  return run;
}

// One line of the comparison: its signal, the frame it joins at, how often
// it is left out, and libgsm's state for it.
struct Line {
  std::vector<int16_t> pcm;
  size_t join = 0;
  unsigned skip_one_in = 0;  // 0: never left out
  Libgsm ref{gsm_create()};
  size_t next = 0;  // next frame of pcm to encode
};

// Runs `frames` calls over the lines (lane i = lines[i]) at the level;
// returns "" or a description of the first difference.
std::string Compare(Level level, std::vector<Line>& lines, size_t frames, uint64_t seed) {
  LaneState st;
  cardcore::gsm::ResetAllLanes(st);
  std::mt19937 rng(static_cast<uint32_t>(seed));
  for (size_t f = 0; f < frames; ++f) {
    uint32_t mask = 0;
    const int16_t* pcm[kMaxLanes] = {};
    uint8_t got[kMaxLanes][33];
    uint8_t* out[kMaxLanes];
    for (size_t i = 0; i < lines.size(); ++i) {
      Line& l = lines[i];
      out[i] = got[i];
      if (f < l.join || (l.skip_one_in != 0 && rng() % l.skip_one_in == 0)) continue;
      if ((l.next + 1) * gsmtest::kFrame > l.pcm.size()) l.next = 0;  // loop the signal
      pcm[i] = l.pcm.data() + l.next * gsmtest::kFrame;
      mask |= 1u << i;
    }
    cardcore::gsm::EncodeLanesAt(level, st, mask, pcm, out);
    for (size_t i = 0; i < lines.size(); ++i) {
      if ((mask & (1u << i)) == 0) continue;
      gsm_signal in[gsmtest::kFrame];
      std::memcpy(in, pcm[i], sizeof(in));
      gsm_byte want[33];
      gsm_encode(lines[i].ref.get(), in, want);
      if (std::memcmp(want, got[i], 33) != 0) {
        return std::string("level ") + cardcore::simd::Name(level) + ", " + std::to_string(lines.size()) +
               " lanes, lane " + std::to_string(i) + ", call " + std::to_string(f) + ", signal frame " +
               std::to_string(lines[i].next);
      }
      ++lines[i].next;
    }
  }
  return "";
}

std::vector<Line> MakeLines(size_t n, uint64_t seed, const std::string& speech_dir, size_t frames) {
  std::vector<Line> lines(n);
  std::mt19937 rng(static_cast<uint32_t>(seed));
  for (size_t i = 0; i < n; ++i) {
    const Kind k = gsmtest::kAllKinds[(seed + i) % std::size(gsmtest::kAllKinds)];
    lines[i].pcm = gsmtest::MakeSignal(k, frames, seed * 31 + i, speech_dir);
    lines[i].join = rng() % 8;
    lines[i].skip_one_in = i % 3 == 0 ? 0 : 2 + rng() % 6;
  }
  return lines;
}

// The speech cache, made here: each test runs in a process of its own, any of
// them may be first (without the folder the speech signal would be empty).
std::string SpeechDir() {
  const std::string dir = std::string(CARDCORE_BIN_DIR) + "/../gsm_speech";
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(GsmLanes, EveryLevelMatchesLibgsmForOneToSixteenLanes) {
  for (Level level : Levels()) {
    for (size_t n : {1, 2, 3, 4, 7, 8, 9, 15, 16}) {
      auto lines = MakeLines(n, 10 + n, SpeechDir(), 60);
      EXPECT_EQ(Compare(level, lines, 60, n), "");
    }
  }
}

TEST(GsmLanes, EveryLevelMatchesLibgsmOnEachSignalKindInEveryLane) {
  for (Level level : Levels()) {
    for (Kind k : gsmtest::kAllKinds) {
      std::vector<Line> lines(kMaxLanes);
      for (size_t i = 0; i < kMaxLanes; ++i) lines[i].pcm = gsmtest::MakeSignal(k, 40, 200 + i, SpeechDir());
      EXPECT_EQ(Compare(level, lines, 40, 5), "") << gsmtest::KindName(k);
    }
  }
}

// A lane left out keeps its state exactly: after any pattern of calls, the
// lane's state equals the one-line encoder's state after the same frames.
TEST(GsmLanes, LanesLeftOutKeepTheirState) {
  for (Level level : Levels()) {
    LaneState st;
    cardcore::gsm::ResetAllLanes(st);
    cardcore::gsm::EncoderState one[kMaxLanes];
    for (auto& s : one) cardcore::gsm::Reset(s);
    const auto pcm = gsmtest::MakeSignal(Kind::kSpeechLike, 30, 3);
    std::mt19937 rng(9);
    for (size_t f = 0; f < 30; ++f) {
      const uint32_t mask = rng() & 0xFFFF;
      const int16_t* in[kMaxLanes];
      uint8_t got[kMaxLanes][33];
      uint8_t* out[kMaxLanes];
      for (size_t i = 0; i < kMaxLanes; ++i) in[i] = pcm.data() + f * gsmtest::kFrame, out[i] = got[i];
      cardcore::gsm::EncodeLanesAt(level, st, mask, in, out);
      for (size_t i = 0; i < kMaxLanes; ++i) {
        if (mask & (1u << i)) {
          uint8_t want[33];
          cardcore::gsm::EncodeFrame(one[i], in[i], want);
          ASSERT_EQ(std::memcmp(want, got[i], 33), 0) << cardcore::simd::Name(level) << " lane " << i;
        }
        cardcore::gsm::EncoderState now;
        cardcore::gsm::LoadLane(st, static_cast<uint32_t>(i), now);
        ASSERT_EQ(std::memcmp(&now, &one[i], sizeof(now)), 0) << cardcore::simd::Name(level) << " lane " << i;
      }
    }
  }
}

TEST(GsmLanes, LongMixedRunPerLevel) {
  const char* v = std::getenv("CARDCORE_GSM_SOAK_SECONDS");
  const double seconds = v != nullptr ? std::atof(v) : 0.0;
  for (Level level : Levels()) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    uint64_t seed = 1000;
    size_t calls = 0;
    do {
      auto lines = MakeLines(1 + seed % kMaxLanes, seed, SpeechDir(), 200);
      ASSERT_EQ(Compare(level, lines, 200, seed), "") << "seed " << seed;
      calls += 200;
      ++seed;
    } while (std::chrono::steady_clock::now() < end);
    std::printf("level %s: %zu calls compared\n", cardcore::simd::Name(level), calls);
  }
}

TEST(SimdLevel, NamesParseBackAndTheActiveLevelRunsHere) {
  for (Level l : cardcore::simd::kAllLevels) {
    Level back;
    ASSERT_TRUE(cardcore::simd::Parse(cardcore::simd::Name(l), &back));
    EXPECT_EQ(back, l);
  }
  Level x;
  EXPECT_FALSE(cardcore::simd::Parse("avx3", &x));
  EXPECT_FALSE(cardcore::simd::Parse(nullptr, &x));
  EXPECT_TRUE(cardcore::simd::Supported(Level::kScalar));
  EXPECT_TRUE(cardcore::simd::Supported(cardcore::simd::Active()));
  std::printf("active level: %s (best on this CPU: %s)\n", cardcore::simd::Name(cardcore::simd::Active()),
              cardcore::simd::Name(cardcore::simd::Best()));
}

}  // namespace
