// SSE2 level of the lane encoder: 8 lanes of words per 128-bit vector (two
// passes for 16 lines), long words in two vectors in natural order. The
// variable shifts SSE2 lacks are built from its own (the words: core/simd).
#include <emmintrin.h>

#include "core/gsm/gsm_lanes_kernel.h"
#include "core/gsm/gsm_lanes_levels.h"
#include "core/simd/words_sse2.h"

namespace cardcore::gsm {
namespace {

struct OpsSse2 : simd::Sse2Words {
  struct L {
    __m128i a, b;
  };
  using LM = L;
  using P = L;

  static L widen(W w) {
    const W sign = _mm_srai_epi16(w, 15);
    return L{_mm_unpacklo_epi16(w, sign), _mm_unpackhi_epi16(w, sign)};
  }
  static W narrow_sat(L l) { return _mm_packs_epi32(l.a, l.b); }
  static W narrow_trunc(L l) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(l.a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(l.b, 16), 16));
  }
  static L lset1(int v) { return L{_mm_set1_epi32(v), _mm_set1_epi32(v)}; }
  static L ladd(L x, L y) { return L{_mm_add_epi32(x.a, y.a), _mm_add_epi32(x.b, y.b)}; }
  static L lsub(L x, L y) { return L{_mm_sub_epi32(x.a, y.a), _mm_sub_epi32(x.b, y.b)}; }
  static L lxor(L x, L y) { return L{_mm_xor_si128(x.a, y.a), _mm_xor_si128(x.b, y.b)}; }
  static L land(L x, L y) { return L{_mm_and_si128(x.a, y.a), _mm_and_si128(x.b, y.b)}; }
  static L lsrai(L x, int n) { return L{_mm_srai_epi32(x.a, n), _mm_srai_epi32(x.b, n)}; }
  static L lslli(L x, int n) { return L{_mm_slli_epi32(x.a, n), _mm_slli_epi32(x.b, n)}; }
  static LM lcmpgt(L x, L y) { return L{_mm_cmpgt_epi32(x.a, y.a), _mm_cmpgt_epi32(x.b, y.b)}; }
  static L lblend(LM m, L x, L y) {
    return L{_mm_or_si128(_mm_and_si128(m.a, x.a), _mm_andnot_si128(m.a, y.a)),
             _mm_or_si128(_mm_and_si128(m.b, x.b), _mm_andnot_si128(m.b, y.b))};
  }
  static W wmask(LM m) { return _mm_packs_epi32(m.a, m.b); }
  // Shifts by a count per lane (0..31), one bit of the count at a time.
  static L lsllv(L x, L n) {
    for (int s = 1; s <= 16; s <<= 1) {
      const L take = lcmpgt(land(n, lset1(s)), lset1(0));
      x = lblend(take, lslli(x, s), x);
    }
    return x;
  }
  static L lsrav(L x, L n) {
    for (int s = 1; s <= 16; s <<= 1) {
      const L take = lcmpgt(land(n, lset1(s)), lset1(0));
      x = lblend(take, lsrai(x, s), x);
    }
    return x;
  }
  static P pair(W lo, W hi) { return P{_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi)}; }
  static L madd(P x, P y) { return L{_mm_madd_epi16(x.a, y.a), _mm_madd_epi16(x.b, y.b)}; }
  static L lload(const int32_t* p) {
    return L{_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4))};
  }
  static void lstore(int32_t* p, L l) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), l.a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4), l.b);
  }
  static __m128 quarter_to_float(const int16_t* p) {
    const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16));
  }
  static void to_float(const int16_t* rows, float* out, int n, int base) {
    for (int r = 0; r < n; ++r) {
      for (int q = 0; q < G; q += 4) _mm_storeu_ps(out + r * kRow + base + q, quarter_to_float(rows + r * kRow + base + q));
    }
  }
  // Four lanes at a time, nine lags at a time, each sum in the order of k.
  static void lag_search(const int16_t* wt, const float* dpf, int32_t* best, int16_t* nc, int base) {
    for (int h = base; h < base + G; h += 4) {
      __m128 w[kSubSamples];
      for (size_t k = 0; k < kSubSamples; ++k) w[k] = quarter_to_float(wt + k * kRow + h);
      __m128 top = _mm_setzero_ps();
      __m128i lag_of_top = _mm_set1_epi32(40);
      for (int lag = 40; lag <= 120; lag += 9) {
        __m128 acc[9];
        for (auto& a : acc) a = _mm_setzero_ps();
        for (int k = 0; k < static_cast<int>(kSubSamples); ++k) {
          const float* past = dpf + (k - lag) * kRow + h;
          for (int j = 0; j < 9; ++j) acc[j] = _mm_add_ps(acc[j], _mm_mul_ps(w[k], _mm_loadu_ps(past - j * kRow)));
        }
        for (int j = 0; j < 9; ++j) {
          const __m128i gt = _mm_castps_si128(_mm_cmpgt_ps(acc[j], top));
          top = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(gt, _mm_castps_si128(acc[j])),
                                              _mm_andnot_si128(gt, _mm_castps_si128(top))));
          lag_of_top = _mm_or_si128(_mm_and_si128(gt, _mm_set1_epi32(lag + j)), _mm_andnot_si128(gt, lag_of_top));
        }
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(best + h), _mm_cvttps_epi32(top));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(nc + h), _mm_packs_epi32(lag_of_top, lag_of_top));
    }
  }
};

}  // namespace

void EncodePassSse2(LaneState& st, const int16_t* pcm, int16_t* params, int base) {
  Kernel<OpsSse2>::Encode(st, pcm, params, base);
}

}  // namespace cardcore::gsm
