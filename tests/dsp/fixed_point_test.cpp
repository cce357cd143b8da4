// Fixed-point helpers: the restoring division, where the plain integer
// division may stand in for it, and the vector kernels against their scalar
// forms.
#include <gtest/gtest.h>

#include <random>

#include "core/dsp/fixed_point.h"
#include "dsp/dsp_reference.h"
#include "dsp/dsp_test_util.h"

namespace {

using cardcore::DivQ15;
using cardcore::DivQ15Exact;
using cardcore::DivQ15Fast;

TEST(DivQ15, FollowsTheRestoringLoopAndItsEdgeValues) {
  struct Case {
    int16_t a, b, want;
  };
  const Case cases[] = {
      {0, 5, 0},         {5, 5, 0x7FFF},   {6, 5, 0x7FFF},    {1, 2, 16384},
      {1, 3, 10922},     {96, 97, 32430},  {96, 16384, 192},  {2047, 2048, 32752},
      {7, -3, 0x7FFF},   {0, -3, 0},       {32767, 32767, 0x7FFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DivQ15(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(DivQ15Fast(c.a, c.b), c.want) << c.a << " / " << c.b;
  }
  dsptest::ConsoleCapture out;
  EXPECT_EQ(DivQ15(5, 0), 0);
  EXPECT_EQ(DivQ15Fast(5, 0), 0);
  EXPECT_EQ(out.Text(), "Division by 0, Fatal error!\nDivision by 0, Fatal error!\n");
}

TEST(DivQ15, MatchesTheReferenceLoopOverRandomArguments) {
  std::mt19937 rng(15);
  for (int i = 0; i < 3000000; ++i) {
    auto a = static_cast<int16_t>(rng());
    auto b = static_cast<int16_t>(rng());
    if (b == 0) continue;
    int16_t want = ref::DivQ15(a, b);
    ASSERT_EQ(DivQ15(a, b), want) << a << " / " << b;
    ASSERT_EQ(DivQ15Fast(a, b), want) << a << " / " << b;
  }
}

TEST(DivQ15, IntegerDivisionEqualsTheLoopForEveryDetectorArgument) {
  // FSK normaliser: a = |x| >> 4 (0..2048), b = mean magnitude 1..2047.
  for (int b = 1; b < 2048; ++b)
    for (int a = 0; a <= 2048; ++a)
      ASSERT_EQ(DivQ15Exact(a, b), ref::DivQ15(static_cast<int16_t>(a), static_cast<int16_t>(b)))
          << a << " / " << b;
  // DTMF limiter: a = 96, b = mean magnitude 97..32767.
  for (int b = 97; b <= 32767; ++b)
    ASSERT_EQ(DivQ15Fast(96, static_cast<int16_t>(b)), ref::DivQ15(96, static_cast<int16_t>(b))) << b;
  // Up to the limit the quotient is exact for any dividend.
  std::mt19937 rng(16);
  for (int i = 0; i < 2000000; ++i) {
    int b = 1 + static_cast<int>(rng() % cardcore::kDivQ15ExactLimit);
    int a = static_cast<int>(rng() % 32768);
    ASSERT_EQ(DivQ15Exact(a, b), ref::DivQ15(static_cast<int16_t>(a), static_cast<int16_t>(b)))
        << a << " / " << b;
  }
}

TEST(DivQ15, LoopDepartsFromTheQuotientAboveTheLimit) {
  // Why the integer division stops at 16384: above it the loop's 16-bit
  // comparison misreads the doubled remainder.
  int departures = 0;
  for (int b = cardcore::kDivQ15ExactLimit + 1; b <= 32767; ++b) {
    int16_t loop = DivQ15(96, static_cast<int16_t>(b));
    departures += loop != 96 * 32768 / b;
  }
  EXPECT_GT(departures, 0);
  for (int b = 97; b <= cardcore::kDivQ15ExactLimit; ++b)
    ASSERT_EQ(DivQ15(96, static_cast<int16_t>(b)), 96 * 32768 / b) << b;
}

int16_t RandomSample(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: return static_cast<int16_t>(rng() % 2 ? 32767 : -32768);
    case 1: return static_cast<int16_t>(static_cast<int>(rng() % 64) - 32);
    default: return static_cast<int16_t>(rng());
  }
}

TEST(FixedPointKernels, VectorFormsEqualScalarForms) {
  std::mt19937 rng(17);
  alignas(16) int16_t c[32], v[40];
  for (int round = 0; round < 200000; ++round) {
    for (auto& x : c) x = RandomSample(rng);
    for (auto& x : v) x = RandomSample(rng);
    int off = static_cast<int>(rng() % 8);  // unaligned windows too
    ASSERT_EQ(cardcore::DotQ15<4>(c, v + off), cardcore::ScalarDotQ15<4>(c, v + off)) << round;
    ASSERT_EQ(cardcore::DotQ15<2>(c, v + off), cardcore::ScalarDotQ15<2>(c, v + off)) << round;
  }
#if defined(__SSE2__)
  alignas(16) int16_t s2[8], s1[8], coef[8];
  for (int round = 0; round < 200000; ++round) {
    for (int k = 0; k < 8; ++k) {
      s2[k] = RandomSample(rng);
      s1[k] = RandomSample(rng);
      coef[k] = RandomSample(rng);
    }
    int16_t x = RandomSample(rng);
    __m128i vs2 = _mm_load_si128(reinterpret_cast<const __m128i*>(s2));
    __m128i vs1 = _mm_load_si128(reinterpret_cast<const __m128i*>(s1));
    cardcore::Goertzel8Lanes(_mm_load_si128(reinterpret_cast<const __m128i*>(coef)), x, vs2, vs1);
    cardcore::ScalarGoertzel8(coef, x, s2, s1);
    alignas(16) int16_t g2[8], g1[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(g2), vs2);
    _mm_store_si128(reinterpret_cast<__m128i*>(g1), vs1);
    for (int k = 0; k < 8; ++k) {
      ASSERT_EQ(g2[k], s2[k]) << round;
      ASSERT_EQ(g1[k], s1[k]) << round << " coef " << coef[k] << " x " << x;
    }
  }
#endif
}

}  // namespace
