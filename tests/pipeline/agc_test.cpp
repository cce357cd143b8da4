// Gain control of the monitor path: the five steps per sample, the limits
// and the state carried from call to call.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/dsp/agc.h"

namespace {

using cardcore::AgcProcess;
using cardcore::AgcState;

TEST(Agc, FirstSamplesFollowTheFiveSteps) {
  // Worked by hand from gain 1, power 0, loudness 0:
  //   x=16384: u=0.5, P=0.2, G=1.048, L=0.2196608, y=13736.35 -> 13736
  //   x=16384: P=0.24, G=1.0641655, L=0.2717876, y=13948.23 -> 13948
  //   x=-16384: P=0.248, G=1.0701220, y=-14026.30 -> -14026 (toward zero)
  AgcState s;
  std::vector<int16_t> x = {16384, 16384, -16384};
  AgcProcess(&s, x.data(), 3);
  EXPECT_EQ(x, (std::vector<int16_t>{13736, 13948, -14026}));
  EXPECT_NEAR(s.power, 0.248f, 1e-6f);
  EXPECT_NEAR(s.gain, 1.0701220f, 1e-6f);
  EXPECT_NEAR(s.loudness, 0.28399997f, 1e-6f);
}

// The five steps as written, with double-precision expressions and each of P,
// G, L and y rounded to float where it is stored. Over a long signal the
// output must agree sample for sample (doing every step in float instead
// differs from this in a few dozen samples of 8000).
TEST(Agc, MatchesTheWrittenStepsWithFloatStoresOverALongSignal) {
  std::vector<int16_t> x(8000);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<int16_t>(9000 * std::sin(0.05 * double(i)) + 2000 * std::sin(1.3 * double(i)));
  }
  float g = 1.0f, p = 0.0f, l = 0.0f;
  std::vector<int16_t> want(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const double u = x[i] * 0.000030517578;
    p = static_cast<float>(0.8 * u * u + 0.2 * p);
    g = static_cast<float>(g * (1 + 0.8 * p * (0.3 - l)));
    if (g > 20) g = 20;
    l = static_cast<float>(static_cast<double>(g) * g * p);
    if (l > 10) l = 10;
    float y = static_cast<float>(0.8 * g * x[i]);
    if (y > 32767) y = 32767;
    else if (y < -32768) y = -32768;
    want[i] = static_cast<int16_t>(y);
  }
  AgcState s;
  for (size_t at = 0; at < x.size(); at += 160) AgcProcess(&s, x.data() + at, 160);
  for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(x[i], want[i]) << "sample " << i;
  EXPECT_EQ(s.gain, g);
  EXPECT_EQ(s.power, p);
  EXPECT_EQ(s.loudness, l);
}

TEST(Agc, StateCarriesOverBetweenCalls) {
  std::vector<int16_t> whole(320), parts;
  for (size_t i = 0; i < whole.size(); ++i) {
    whole[i] = static_cast<int16_t>(8000 * std::sin(0.07 * double(i)) + 3000 * std::sin(0.9 * double(i)));
  }
  parts = whole;
  AgcState a, b;
  AgcProcess(&a, whole.data(), 320);
  AgcProcess(&b, parts.data(), 160);
  AgcProcess(&b, parts.data() + 160, 160);
  EXPECT_EQ(whole, parts);
  EXPECT_EQ(a.gain, b.gain);
  EXPECT_EQ(a.power, b.power);
  EXPECT_EQ(a.loudness, b.loudness);
}

TEST(Agc, QuietInputRaisesGainUpToTwenty) {
  // Constant 300 has power ~8.4e-5: the loudness target 0.3 would need a gain
  // near 60, so the gain climbs to its limit and the output is 0.8 * 20 * 300.
  AgcState s;
  std::vector<int16_t> x(160);
  for (int block = 0; block < 3000; ++block) {
    std::fill(x.begin(), x.end(), int16_t{300});
    AgcProcess(&s, x.data(), 160);
  }
  EXPECT_EQ(s.gain, 20.0f);
  EXPECT_EQ(x.back(), 4800);
}

TEST(Agc, OutputSaturatesAtSixteenBits) {
  const struct { int16_t in; int16_t out; } cases[] = {{30000, 32767}, {-30000, -32768}, {-32768, -32768}};
  for (const auto& c : cases) {
    AgcState s{20.0f, 0.0f, 0.0f};
    int16_t x = c.in;
    AgcProcess(&s, &x, 1);
    EXPECT_EQ(x, c.out) << "input " << c.in;
    EXPECT_EQ(s.loudness, 10.0f) << "input " << c.in;  // loudness limit
  }
}

TEST(Agc, LoudInputCanDriveGainBelowZero) {
  // There is no lower limit: a loud sample after a high loudness makes the
  // factor 1 + 0.8 P (0.3 - L) negative.
  AgcState s{20.0f, 0.0f, 10.0f};
  int16_t x = 32000;
  AgcProcess(&s, &x, 1);
  EXPECT_LT(s.gain, 0.0f);
  EXPECT_EQ(x, -32768);
}

}  // namespace
