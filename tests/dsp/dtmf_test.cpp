// DTMF detector: argument checks, block timing, keys and levels against
// spandsp's generator and receiver, the confirmation and re-arm rules, the
// energy gate limits, twist with caller-ID reception, the limiter, and
// bit-identity with the plain transcription over long mixed input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/dsp/dtmf.h"
#include "core/dsp/fixed_point.h"
#include "core/state/driver_state.h"
#include "dsp/dsp_reference.h"
#include "dsp/dsp_signals.h"
#include "dsp/dsp_test_util.h"

namespace {

using cardcore::DtmfDetect;
using cardcore::DtmfState;
using cardcore::DtmfStep;
using cardcore::MAX_CHANNEL_DTMF;
using cardcore::g_driver;
using dsptest::Samples;

class Dtmf : public ::testing::Test {
 protected:
  void SetUp() override { dsptest::ResetDetectors(); }
  void TearDown() override { dsptest::ResetDetectors(); }
};

// Feeds samples in frames of up to `frame` samples; the keys reported.
std::string Feed(int16_t ch, const Samples& s, size_t frame = 160) {
  std::string keys;
  for (size_t i = 0; i < s.size(); i += frame) {
    auto n = static_cast<int16_t>(std::min(frame, s.size() - i));
    uint8_t code = DtmfDetect(ch, s.data() + i, n);
    if (code != cardcore::kDtmfNoDigit) keys += code < 16 ? dsptest::kKeyChar[code] : '?';
  }
  return keys;
}

bool SameState(const DtmfState& a, const DtmfState& b) {
  if (a.remain != b.remain || a.prev_digit != b.prev_digit || a.rearmed != b.rearmed ||
      a.hist_pos != b.hist_pos || a.hist_sum != b.hist_sum)
    return false;
  for (int i = 0; i < 32; ++i)
    if (a.hist[i] != b.hist[i]) return false;
  for (int k = 0; k < 8; ++k)
    if (a.s1[k] != b.s1[k] || a.s2[k] != b.s2[k] || a.energy[k] != b.energy[k]) return false;
  return true;
}

TEST_F(Dtmf, RefusesBadArgumentsWithTheirMessageAndLeavesStateAlone) {
  Samples tone = dsptest::KeyTone(5, 3000, 200);
  ASSERT_EQ(Feed(0, tone), "");  // some state worth keeping: a candidate, filters running
  const DtmfState before = g_driver.dtmf_state[0];
  struct Case {
    int16_t ch;
    int16_t len;
    bool null_samples;
    const char* message;
  };
  const Case cases[] = {
      {256, 160, false, "sChannelNo exceed =256,MAX_CHANNEL_DTMF=256\n"},
      {256, 161, false, "sChannelNo exceed =256,MAX_CHANNEL_DTMF=256\n"},
      {-1, 160, false, "sChannelNo exceed =-1,MAX_CHANNEL_DTMF=256\n"},
      {0, 161, false, "sLength exceed 160\n"},
      {0, 161, true, "sLength exceed 160\n"},
      {0, 160, true, "NULL pointer!\n"},
      {0, 0, false, ""},
      {0, -7, false, ""},
  };
  for (const Case& c : cases) {
    dsptest::ConsoleCapture out;
    uint8_t got = DtmfDetect(c.ch, c.null_samples ? nullptr : tone.data(), c.len);
    EXPECT_EQ(got, 0xFF) << "ch " << c.ch << " len " << c.len;
    EXPECT_EQ(out.Text(), c.message) << "ch " << c.ch << " len " << c.len;
    EXPECT_TRUE(SameState(before, g_driver.dtmf_state[0])) << "ch " << c.ch << " len " << c.len;
  }
  uint8_t digit = 0x55;
  EXPECT_EQ(DtmfStep(256, 100, &digit), 0);
  EXPECT_EQ(DtmfStep(0, 100, nullptr), 0);
  EXPECT_EQ(digit, 0x55);
  EXPECT_TRUE(SameState(before, g_driver.dtmf_state[0]));
}

// Sample numbers (from 1) at which a block was evaluated.
std::vector<int> EvaluationSamples(int n, uint8_t block_len) {
  g_driver.channel_table[3].dtmf_block_len.store(block_len);
  Samples tone = dsptest::KeyTone(8, 2000, n);
  std::vector<int> at;
  uint8_t digit;
  for (int i = 0; i < n; ++i) {
    int32_t before = g_driver.dtmf_state[3].remain;
    DtmfStep(3, tone[i], &digit);
    if (before == 0) at.push_back(i + 1);
  }
  return at;
}

TEST_F(Dtmf, FirstEvaluationOn121stSampleThenEveryBlockLenPlusOne) {
  EXPECT_EQ(EvaluationSamples(700, 120), (std::vector<int>{121, 242, 363, 484, 605}));
  cardcore::DtmfInit(&g_driver.dtmf_state[3]);
  EXPECT_EQ(EvaluationSamples(700, 160), (std::vector<int>{121, 282, 443, 604}));
  // The evaluating sample is not filtered: the bank restarts from zero.
  EXPECT_EQ(g_driver.dtmf_state[3].remain, 160 - (700 - 604));
}

TEST_F(Dtmf, AllSixteenKeysAtEachLevelReportOnceLikeSpandsp) {
  const std::string keys = "0123456789ABCD*#";
  for (int level : {-36, -30, -24, -18, -12, -6}) {
    Samples s = dsptest::SpandspDtmf(keys, level, 100, 100);
    dsptest::Append(s, dsptest::Silence(800));
    EXPECT_EQ(dsptest::SpandspDtmfRx(s), keys) << "spandsp itself at " << level << " dBm0";
    EXPECT_EQ(Feed(1, s), keys) << "level " << level << " dBm0";
  }
  // Plain sine pairs, amplitude of each tone in sample units.
  for (double amp : {100.0, 400.0, 3000.0, 16000.0}) {
    Samples s;
    for (int code = 0; code < 16; ++code) {
      dsptest::Append(s, dsptest::KeyTone(code, amp, 640));
      dsptest::Append(s, dsptest::Silence(480));
    }
    EXPECT_EQ(Feed(2, s), keys) << "amplitude " << amp;
  }
}

TEST_F(Dtmf, HeldKeyReportsOnceOnItsSecondBlock) {
  Samples s = dsptest::KeyTone(9, 150, 8000);
  int reported_at = 0, reports = 0;
  uint8_t digit = 0xFF, last = 0xFF;
  for (int i = 0; i < 8000; ++i)
    if (DtmfStep(4, s[i], &digit)) {
      ++reports;
      reported_at = i + 1;
      last = digit;
    }
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(reported_at, 242);
  EXPECT_EQ(last, 9);
}

// Blocks of one kind each, aligned to the detector's blocks (121 samples
// with block length 120). The tones are moderate: a loud tone that starts
// abruptly on silence is rejected in its first block, because the limiter
// lets the first few samples through at full level.
enum Block : char { kKeyD = 'd', kKeyE = 'e', kQuiet = 'q', kMid = 'm', kBadTwist = 't' };

Samples BlockSamples(char kind, int start) {
  const int n = 121;
  switch (kind) {
    case kKeyD: return dsptest::KeyTone(5, 150, n);
    case kKeyE: return dsptest::KeyTone(11, 150, n);
    case kQuiet: return dsptest::Silence(n);
    case kMid: return dsptest::KeyTone(5, 60, n);  // gate sum between 400 and 1500
    default: return dsptest::TonePair(770, 200, 1336, 20, n, start);  // high group 20 dB down
  }
}

TEST_F(Dtmf, ConfirmationAndRearmFollowTheBlockTable) {
  struct Case {
    const char* blocks;  // one letter per block
    const char* expect;  // per block: the key reported, '-' for none
  };
  // d = key 5, e = key B, q = quiet, m = energy between the limits, t = bad twist.
  const Case cases[] = {
      {"dd", "-5"},
      {"dddddd", "-5----"},          // held: once
      {"dee", "--B"},                // two different codes: nothing until the third
      {"dqd", "--5"},                // the candidate survives a quiet block
      {"dmd", "--5"},                // ... and a block between the limits
      {"dtd", "--5"},                // ... and a rejected block
      {"ddmdd", "-5---"},            // a block between the limits does not re-arm
      {"ddtdd", "-5---"},            // nor does a rejected one
      {"ddqdd", "-5--5"},            // a quiet block re-arms, the key needs two blocks again
      {"ddqedd", "-5---5"},
      {"ddqqqdd", "-5----5"},
  };
  for (const Case& c : cases) {
    dsptest::ResetDetectors();
    std::string got;
    int start = 0;
    for (const char* b = c.blocks; *b; ++b) {
      Samples s = BlockSamples(*b, start);
      start += static_cast<int>(s.size());
      std::string k = Feed(6, s);
      got += k.empty() ? "-" : k;
    }
    EXPECT_EQ(got, c.expect) << "blocks " << c.blocks;
  }
}

// lowMax + highMax of the block just evaluated.
int GateSum(const DtmfState& st) {
  int low = st.energy[0], high = st.energy[4];
  for (int k = 1; k < 4; ++k) {
    low = std::max<int>(low, st.energy[k]);
    high = std::max<int>(high, st.energy[k + 4]);
  }
  return low + high;
}

// One block of key 5 at the amplitude on channel 7, armed and then disarmed:
// checks the gate's two rules on it and returns its lowMax + highMax.
int GateBlock(double amp) {
  Samples s = dsptest::KeyTone(5, amp, 121);
  const DtmfState& st = g_driver.dtmf_state[7];
  // Armed, no candidate: an accepted block makes it the candidate.
  dsptest::ResetDetector(7);
  Feed(7, s);
  const int sum = GateSum(st);
  EXPECT_EQ(st.prev_digit == 5, sum > 1500) << "amplitude " << amp << " sum " << sum;
  // Disarmed: only a quiet block re-arms.
  dsptest::ResetDetector(7);
  g_driver.dtmf_state[7].rearmed = 0;
  Feed(7, s);
  EXPECT_EQ(GateSum(st), sum);
  EXPECT_EQ(st.rearmed, sum <= 400 ? 1 : 0) << "amplitude " << amp << " sum " << sum;
  EXPECT_EQ(st.prev_digit, cardcore::kDtmfNoCandidate);
  return sum;
}

TEST_F(Dtmf, EnergyGateAcceptsAbove1500AndCountsUpTo400AsQuiet) {
  // Below the limiter's level the energy follows the amplitude, give or take
  // a few units of rounding; on a grid of 0.01 every even sum (energies are
  // even) is met. A coarse pass over that grid checks both rules across the
  // range; each limit and the even sum above it is then met exactly by the
  // fine grid, walked only where the coarse sums come near it.
  constexpr int kSteps = 6000, kCoarse = 25, kNear = 16;
  std::vector<int> sums(kSteps + 1, -1);
  auto sum = [&](int k) {
    if (sums[k] < 0) sums[k] = GateBlock(35.0 + k * 0.01);
    return sums[k];
  };
  for (int k = 0; k <= kSteps; k += kCoarse) sum(k);
  for (int target : {400, 402, 1500, 1502}) {
    bool met = false;
    for (int k0 = 0; !met && k0 < kSteps; k0 += kCoarse) {
      const int a = sum(k0), b = sum(k0 + kCoarse);
      if (target < std::min(a, b) - kNear || target > std::max(a, b) + kNear) continue;
      for (int k = k0; !met && k <= k0 + kCoarse; ++k) met = sum(k) == target;
    }
    EXPECT_TRUE(met) << "no amplitude on the grid gives the sum " << target;
  }
}

TEST_F(Dtmf, CallerIdModeSkipsTwistAndPurityWhileTheLineWasOnHookLately) {
  // High group 16 dB below the low group: its energy is under 0.1 of the low one.
  Samples weak_high = dsptest::TonePair(852, 4000, 1477, 630, 1200);
  dsptest::Append(weak_high, dsptest::Silence(480));
  Samples balanced = dsptest::KeyTone(9, 3000, 1200);
  dsptest::Append(balanced, dsptest::Silence(480));
  struct Case {
    uint8_t mode;
    uint32_t hook_history;
    bool weak_reported;
  };
  const Case cases[] = {
      {0, 0, false}, {0, 0xFFFFFFFF, false}, {1, 0, false},
      {1, 1, true},  {1, 0x80000000, true},  {7, 0xFFFFFFFF, true},
  };
  for (const Case& c : cases) {
    dsptest::ResetDetectors();
    g_driver.config.cid_rcv_mode = c.mode;
    g_driver.channel_table[8].hook_history.store(c.hook_history);
    EXPECT_EQ(Feed(8, weak_high), c.weak_reported ? "9" : "")
        << "mode " << int{c.mode} << " hook_history " << std::hex << c.hook_history;
    EXPECT_EQ(Feed(8, balanced), "9") << "mode " << int{c.mode};
  }
}

// The bank of eight filters on unlimited input, written out.
void PlainBank(const Samples& x, int16_t s2[8], int16_t s1[8]) {
  for (int16_t v : x)
    for (int k = 0; k < 8; ++k) {
      int16_t s = ref::W16(((v - s2[k]) & ~1) + 2 * ref::W16(ref::Sh15(ref::kDtmfCoef[k], s1[k])));
      s2[k] = s1[k];
      s1[k] = s;
    }
}

TEST_F(Dtmf, LimiterLeavesInputOfMeanMagnitude96OrLessUnchanged) {
  for (int level : {40, 96, 97, 400}) {
    dsptest::ResetDetectors();
    Samples square(100);
    for (int i = 0; i < 100; ++i) square[i] = static_cast<int16_t>((i / 3) % 2 ? level : -level);
    Feed(9, square);
    int16_t s2[8] = {}, s1[8] = {};
    PlainBank(square, s2, s1);
    const DtmfState& st = g_driver.dtmf_state[9];
    bool same = std::equal(s1, s1 + 8, st.s1) && std::equal(s2, s2 + 8, st.s2);
    EXPECT_EQ(same, level <= 96) << "square wave of amplitude " << level;
  }
}

// ------------------------------------------------ identity with reference --

void ExpectSameAsReference(const DtmfState& st, const ref::Dtmf& r, const char* where, long at) {
  ASSERT_EQ(st.remain, r.remain) << where << " at " << at;
  ASSERT_EQ(st.prev_digit, r.prev_digit) << where << " at " << at;
  ASSERT_EQ(st.rearmed, r.rearmed) << where << " at " << at;
  ASSERT_EQ(st.hist_pos, static_cast<uint32_t>(r.hist_pos - r.hist)) << where << " at " << at;
  int32_t sum = 0;
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(st.hist[i], r.hist[i]) << where << " at " << at;
    sum += std::abs(int{r.hist[i]});
  }
  ASSERT_EQ(st.hist_sum, sum) << where << " at " << at;
  for (int k = 0; k < 8; ++k) {
    ASSERT_EQ(st.s2[k], r.goertzel[k][0]) << where << " filter " << k << " at " << at;
    ASSERT_EQ(st.s1[k], r.goertzel[k][1]) << where << " filter " << k << " at " << at;
    ASSERT_EQ(st.energy[k], r.energy[k]) << where << " filter " << k << " at " << at;
  }
}

// Segments of what a line can carry, from silence to hostile input.
Samples MixedSegment(std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 9), len(40, 1200), code(0, 15);
  std::uniform_real_distribution<double> amp(5, 20000), twist(-12, 12), dev(-0.05, 0.05);
  int n = len(rng);
  switch (kind(rng)) {
    case 0: return dsptest::Silence(n);
    case 1: return dsptest::Noise(n, amp(rng) / 4, rng());
    case 2:
    case 3: return dsptest::KeyTone(code(rng), amp(rng), n, twist(rng), dev(rng));
    case 4: return dsptest::FullScaleSquare(n, 1 + static_cast<int>(rng() % 12));
    case 5: return Samples(n, -32768);
    case 6: return dsptest::RandomSamples(n, rng);
    case 7: {
      std::string digits;
      for (int i = 0; i < 4; ++i) digits += dsptest::kKeyChar[code(rng)];
      return dsptest::SpandspDtmf(digits, -static_cast<int>(rng() % 40), 40 + rng() % 80, 40 + rng() % 80);
    }
    case 8: return dsptest::TonePair(1200, amp(rng), 2200, amp(rng), n);
    default: {  // loud speech-like chirp
      Samples s(n);
      double ph = 0, a = amp(rng);
      for (int i = 0; i < n; ++i) {
        ph += 2 * M_PI * (300 + 1500.0 * i / n) / 8000;
        s[i] = dsptest::Clip16(a * std::sin(ph) * (0.5 + 0.5 * std::sin(i / 50.0)));
      }
      return s;
    }
  }
}

TEST_F(Dtmf, BitIdenticalToPlainTranscriptionOverLongMixedInput) {
  std::mt19937 rng(20261218);
  const int16_t chans[2] = {0, 255};
  ref::Dtmf refs[2];
  dsptest::SampleStream line[2];
  long total = 0, reports = 0;
  for (int round = 0; round < 3; ++round) {
    g_driver.config.cid_rcv_mode = static_cast<uint8_t>(round);  // 0, then two non-zero modes
    for (long frame = 0; frame < 6000; ++frame) {
      for (int c = 0; c < 2; ++c) {
        auto& chan = g_driver.channel_table[chans[c]];
        if (rng() % 50 == 0) chan.dtmf_block_len.store(rng() % 2 ? 160 : 120);
        if (rng() % 30 == 0) chan.hook_history.store(rng() % 3 ? 0u : static_cast<uint32_t>(rng()));
        auto n = static_cast<int16_t>(rng() % 4 ? 160 : 1 + rng() % 160);
        const int16_t* x = line[c].Next(static_cast<size_t>(n), [&] { return MixedSegment(rng); });
        ref::DtmfEnv env{chan.dtmf_block_len.load(), chan.hook_history.load(), g_driver.config.cid_rcv_mode};
        uint8_t want = 0xFF, d;
        for (int i = 0; i < n; ++i)
          if (ref::DtmfStep(refs[c], env, x[i], &d)) want = d;
        uint8_t got = DtmfDetect(chans[c], x, n);
        ASSERT_EQ(got, want) << "channel " << chans[c] << " frame " << frame << " round " << round;
        ExpectSameAsReference(g_driver.dtmf_state[chans[c]], refs[c], "after frame", frame);
        total += n;
        reports += want != 0xFF;
      }
    }
  }
  EXPECT_GT(reports, 100) << "the mix must exercise the reporting path";
  std::printf("compared %ld samples, %ld reports\n", total, reports);
}

// The pure step runs on a state of its own with the parameters it is given
// and touches no channel: frame by frame it matches the transcription, and
// with the guard flag set it matches the channel entry with the guard on.
TEST_F(Dtmf, PureStepOnItsOwnStateMatchesTranscriptionAndChannelEntry) {
  std::mt19937 rng(31);
  DtmfState plain, guarded;
  cardcore::DtmfParams p;
  ref::Dtmf r;
  dsptest::SampleStream line;
  const int16_t guard_ch = 20;
  static DtmfState untouched[MAX_CHANNEL_DTMF];
  long reports = 0, guard_reports = 0;
  for (long frame = 0; frame < 3000; ++frame) {
    if (rng() % 50 == 0) p.block_len = rng() % 2 ? 160 : 120;
    if (rng() % 30 == 0) p.hook_history = rng() % 3 ? 0u : static_cast<uint32_t>(rng());
    if (rng() % 100 == 0) p.cid_rcv_mode = static_cast<uint8_t>(rng() % 3);
    auto n = static_cast<int16_t>(rng() % 4 ? 160 : 1 + rng() % 160);
    const int16_t* x = line.Next(static_cast<size_t>(n), [&] { return MixedSegment(rng); });
    const ref::DtmfEnv env{p.block_len, p.hook_history, p.cid_rcv_mode};
    uint8_t want = 0xFF, d;
    for (int i = 0; i < n; ++i)
      if (ref::DtmfStep(r, env, x[i], &d)) want = d;
    std::memcpy(untouched, g_driver.dtmf_state, sizeof(untouched));
    p.guard = false;
    ASSERT_EQ(cardcore::DtmfRun(plain, p, x, n), want) << "frame " << frame;
    ExpectSameAsReference(plain, r, "after frame", frame);
    p.guard = true;
    const uint8_t guard_got = cardcore::DtmfRun(guarded, p, x, n);
    ASSERT_EQ(std::memcmp(untouched, g_driver.dtmf_state, sizeof(untouched)), 0) << "frame " << frame;

    auto& chan = g_driver.channel_table[guard_ch];
    chan.dtmf_block_len.store(p.block_len);
    chan.hook_history.store(p.hook_history);
    g_driver.config.cid_rcv_mode = p.cid_rcv_mode;
    cardcore::SetDtmfGuardRequested(true);
    const uint8_t guard_want = DtmfDetect(guard_ch, x, n);
    cardcore::SetDtmfGuardRequested(false);
    ASSERT_EQ(guard_got, guard_want) << "frame " << frame;
    const DtmfState& via_channel = g_driver.dtmf_state[guard_ch];
    ASSERT_TRUE(SameState(guarded, via_channel)) << "frame " << frame;
    ASSERT_EQ(guarded.guard_count, via_channel.guard_count) << "frame " << frame;
    ASSERT_TRUE(std::equal(guarded.guard_block, guarded.guard_block + guarded.guard_count, via_channel.guard_block))
        << "frame " << frame;
    reports += want != 0xFF;
    guard_reports += guard_got != 0xFF;
  }
  EXPECT_GT(reports, 20) << "the mix must exercise the reporting path";
  EXPECT_GT(guard_reports, 5) << "and the guarded one";
  EXPECT_EQ(cardcore::DtmfRun(plain, p, nullptr, 160), 0xFF);
}

TEST_F(Dtmf, SingleStepsMatchFramesAndReference) {
  std::mt19937 rng(7);
  Samples s;
  while (s.size() < 40000) dsptest::Append(s, MixedSegment(rng));
  ref::Dtmf r;
  ref::DtmfEnv env;
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t want = 0xFF, got = 0xFF;
    int rw = ref::DtmfStep(r, env, s[i], &want);
    int gw = DtmfStep(10, s[i], &got);
    ASSERT_EQ(gw, rw) << "sample " << i;
    ASSERT_EQ(got, want) << "sample " << i;
    if (i % 97 == 0) ExpectSameAsReference(g_driver.dtmf_state[10], r, "sample", static_cast<long>(i));
  }
}

}  // namespace
