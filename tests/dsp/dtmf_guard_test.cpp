// DTMF talk-off guard: off, nothing changes (the other DTMF tests run with it
// off); on, real keys are still reported and signals that pass the plain
// tests but are not a key pair are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/dsp/dtmf.h"
#include "core/state/driver_state.h"
#include "dsp/dsp_signals.h"
#include "dsp/dsp_test_util.h"

namespace {

using cardcore::g_driver;
using dsptest::Samples;

class DtmfGuard : public ::testing::Test {
 protected:
  void SetUp() override { dsptest::ResetDetectors(); }
  void TearDown() override {
    cardcore::SetDtmfGuardRequested(false);
    g_driver.config.dtmf_guard = 0;
    dsptest::ResetDetectors();
  }
};

std::string Feed(int16_t ch, const Samples& s) {
  std::string keys;
  for (size_t i = 0; i < s.size(); i += 160) {
    auto n = static_cast<int16_t>(std::min<size_t>(160, s.size() - i));
    uint8_t code = cardcore::DtmfDetect(ch, s.data() + i, n);
    if (code != cardcore::kDtmfNoDigit) keys += code < 16 ? dsptest::kKeyChar[code] : '?';
  }
  return keys;
}

// The keys the detector reports on s, with the guard off and then on, each
// from a fresh detector state (the line's settings stay).
std::pair<std::string, std::string> OffAndOn(const Samples& s) {
  cardcore::DtmfInit(&g_driver.dtmf_state[0]);
  cardcore::SetDtmfGuardRequested(false);
  std::string off = Feed(0, s);
  cardcore::DtmfInit(&g_driver.dtmf_state[0]);
  cardcore::SetDtmfGuardRequested(true);
  std::string on = Feed(0, s);
  cardcore::SetDtmfGuardRequested(false);
  return {off, on};
}

Samples Sine(double hz, double amp, int n) {
  Samples s(n);
  for (int i = 0; i < n; ++i) s[i] = dsptest::Clip16(amp * std::sin(2 * M_PI * hz * i / 8000.0 + 0.5));
  return s;
}

Samples Mix(const Samples& a, const Samples& b) {
  Samples s(a.size());
  for (size_t i = 0; i < a.size(); ++i) s[i] = dsptest::Clip16(double(a[i]) + (i < b.size() ? b[i] : 0));
  return s;
}

TEST_F(DtmfGuard, RealKeysAreStillReportedOnceAtEveryLevel) {
  const std::string keys = "0123456789ABCD*#";
  for (int level : {-30, -24, -18, -12, -6}) {
    Samples s = dsptest::SpandspDtmf(keys, level, 100, 100);
    dsptest::Append(s, dsptest::Silence(800));
    auto [off, on] = OffAndOn(s);
    EXPECT_EQ(off, keys) << "level " << level;
    EXPECT_EQ(on, keys) << "level " << level;
  }
}

// Keys 1.5 % off their frequencies, as 60 ms bursts, over both block
// lengths: the guard takes every one the plain detector takes. Over 160
// samples a 1633 Hz tone 1.5 % off shows less than half of its energy at the
// key frequency itself: a share measured there alone refuses most keys.
TEST_F(DtmfGuard, KeysOffTheirFrequencyAreStillReported) {
  const std::string keys = "0123456789ABCD*#";
  for (uint8_t block_len : {120, 160}) {
    for (double deviation : {-0.015, 0.015}) {
      SCOPED_TRACE(testing::Message() << "block " << int{block_len} << ", deviation " << deviation);
      Samples s;
      for (int code = 0; code < 16; ++code) {
        dsptest::Append(s, dsptest::KeyTone(code, 3000, 480, 0, deviation));
        dsptest::Append(s, dsptest::Silence(480));
      }
      g_driver.channel_table[0].dtmf_block_len.store(block_len);
      auto [off, on] = OffAndOn(s);
      EXPECT_EQ(off, keys);
      EXPECT_EQ(on, off);
    }
  }
}

// Each signal passes the plain tests (checked first, so the case shows the
// guard at work) and is refused by the guard.
TEST_F(DtmfGuard, RefusesWhatOnlyLooksLikeAKey) {
  constexpr int kN = 1600;
  const Samples key5 = dsptest::KeyTone(5, 3000, kN);  // 770 + 1336 Hz
  struct Case {
    const char* name;
    Samples signal;
    uint8_t cid_rcv_mode;
    uint32_t hook_history;
  };
  const Case cases[] = {
      // A strong tone away from the key frequencies: the pair is only half of the signal.
      {"pair beside a louder 3500 Hz tone", Mix(key5, Sine(3500, 4000, kN)), 0, 0},
      // A harmonic-rich sound whose partials hit a row and a column filter.
      {"column tone with its second harmonic", Mix(key5, Sine(2 * 1336, 2500, kN)), 0, 0},
      // On-hook with caller-ID reception the plain detector skips twist:
      // a pair 14 dB out of balance is taken there, never with the guard.
      {"pair far out of twist while caller-ID reception skips the check",
       dsptest::KeyTone(5, 3000, kN, 14), 1, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_driver.config.cid_rcv_mode = c.cid_rcv_mode;
    g_driver.channel_table[0].hook_history.store(c.hook_history);
    Samples s = c.signal;
    dsptest::Append(s, dsptest::Silence(800));
    auto [off, on] = OffAndOn(s);
    g_driver.config.cid_rcv_mode = 0;
    g_driver.channel_table[0].hook_history.store(0);
    ASSERT_FALSE(off.empty()) << "the plain detector must take this signal for the case to mean anything";
    EXPECT_EQ(on, "");
  }
}

TEST_F(DtmfGuard, SettingTurnsItOnAsWellAsTheCall) {
  EXPECT_FALSE(cardcore::DtmfGuardOn());
  g_driver.config.dtmf_guard = 1;
  EXPECT_TRUE(cardcore::DtmfGuardOn());
  g_driver.config.dtmf_guard = 0;
  cardcore::SetDtmfGuardRequested(true);
  EXPECT_TRUE(cardcore::DtmfGuardOn());
  cardcore::SetDtmfGuardRequested(false);
  EXPECT_FALSE(cardcore::DtmfGuardOn());
}

}  // namespace
