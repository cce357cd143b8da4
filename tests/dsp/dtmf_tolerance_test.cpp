// How the DTMF detector behaves off the nominal tone: frequency deviation,
// twist and short bursts, beside spandsp's receiver on the same signals.
// The table is printed; the checks hold only what the decision rules imply.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "core/dsp/dtmf.h"
#include "core/state/driver_state.h"
#include "dsp/dsp_signals.h"
#include "dsp/dsp_test_util.h"

namespace {

using dsptest::Samples;

struct Condition {
  const char* name;
  double deviation;  // relative, both tones
  double twist_db;   // low group minus high group
  int burst_ms;
};

struct Rate {
  int ours = 0, spandsp = 0, trials = 0;
};

// Every key at three levels and eight onsets relative to the detector's
// blocks; a trial counts when exactly that key is reported once.
Rate Measure(const Condition& c) {
  Rate r;
  for (double amp : {300.0, 3000.0, 12000.0}) {
    for (int code = 0; code < 16; ++code) {
      for (int onset = 0; onset < 121; onset += 15) {
        dsptest::ResetDetector(0);
        Samples s = dsptest::Silence(400 + onset);
        dsptest::Append(s, dsptest::KeyTone(code, amp, c.burst_ms * 8, c.twist_db, c.deviation));
        dsptest::Append(s, dsptest::Silence(800));
        std::string ours;
        for (size_t i = 0; i + 160 <= s.size(); i += 160) {
          uint8_t d = cardcore::DtmfDetect(0, s.data() + i, 160);
          if (d != cardcore::kDtmfNoDigit) ours += dsptest::kKeyChar[d];
        }
        const std::string want(1, dsptest::kKeyChar[code]);
        r.ours += ours == want;
        r.spandsp += dsptest::SpandspDtmfRx(s) == want;
        r.trials += 1;
      }
    }
  }
  return r;
}

TEST(DtmfTolerance, DeviationTwistAndBurstFigures) {
  const Condition conditions[] = {
      {"nominal, 100 ms", 0, 0, 100},
      {"+1.5 %", 0.015, 0, 100},
      {"-1.5 %", -0.015, 0, 100},
      {"+3.5 %", 0.035, 0, 100},
      {"-3.5 %", -0.035, 0, 100},
      {"twist +4 dB (high weaker)", 0, 4, 100},
      {"twist -4 dB (low weaker)", 0, -4, 100},
      {"twist +8 dB (high weaker)", 0, 8, 100},
      {"twist -8 dB (low weaker)", 0, -8, 100},
      {"burst 40 ms", 0, 0, 40},
      {"burst 23 ms", 0, 0, 23},
      {"burst 14 ms", 0, 0, 14},
  };
  std::printf("%-28s %8s %8s\n", "condition", "ours", "spandsp");
  for (const Condition& c : conditions) {
    Rate r = Measure(c);
    std::printf("%-28s %7.1f%% %7.1f%%\n", c.name, 100.0 * r.ours / r.trials,
                100.0 * r.spandsp / r.trials);
    if (c.deviation == 0 && c.twist_db == 0 && c.burst_ms >= 100) {
      EXPECT_EQ(r.ours, r.trials) << c.name;
    }
    // A report needs two accepted blocks; blocks of 121 samples and a burst
    // shorter than one block (15 ms) cannot fill even one.
    if (c.burst_ms * 8 < 121) {
      EXPECT_EQ(r.ours, 0) << c.name;
    }
  }
}

}  // namespace
