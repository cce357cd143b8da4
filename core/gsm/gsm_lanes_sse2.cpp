// SSE2 level of the lane encoder: 8 lanes of words per 128-bit vector (two
// passes for 16 lines), long words in two vectors in natural order. The few
// operations SSE2 lacks (rounded Q15 product, select, variable shifts) are
// built from its own.
#include <emmintrin.h>

#include "core/gsm/gsm_lanes_kernel.h"
#include "core/gsm/gsm_lanes_levels.h"

namespace cardcore::gsm {
namespace {

struct OpsSse2 {
  using W = __m128i;
  static constexpr int G = 8;
  struct L {
    __m128i a, b;
  };
  using LM = L;
  using P = L;

  static W load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(int16_t* p, W v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static W set1(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
  static W zero() { return _mm_setzero_si128(); }
  static W add(W a, W b) { return _mm_add_epi16(a, b); }
  static W sub(W a, W b) { return _mm_sub_epi16(a, b); }
  static W adds(W a, W b) { return _mm_adds_epi16(a, b); }
  static W subs(W a, W b) { return _mm_subs_epi16(a, b); }
  static W subs_u(W a, W b) { return _mm_subs_epu16(a, b); }
  static W mullo(W a, W b) { return _mm_mullo_epi16(a, b); }
  // (a * b + 2^14) >> 15 = 2 * high + ((low >> 14) + 1) >> 1, the low half unsigned
  static W mulr(W a, W b) {
    const W hi = _mm_mulhi_epi16(a, b);
    const W lo = _mm_mullo_epi16(a, b);
    const W carry = _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(lo, 14), _mm_set1_epi16(1)), 1);
    return _mm_add_epi16(_mm_slli_epi16(hi, 1), carry);
  }
  static W mult(W a, W b) {
    return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(a, b), 1), _mm_srli_epi16(_mm_mullo_epi16(a, b), 15));
  }
  static W and_(W a, W b) { return _mm_and_si128(a, b); }
  static W or_(W a, W b) { return _mm_or_si128(a, b); }
  static W xor_(W a, W b) { return _mm_xor_si128(a, b); }
  static W andnot(W a, W b) { return _mm_andnot_si128(a, b); }
  static W srai(W a, int n) { return _mm_srai_epi16(a, n); }
  static W slli(W a, int n) { return _mm_slli_epi16(a, n); }
  static W srli(W a, int n) { return _mm_srli_epi16(a, n); }
  static W cmpgt(W a, W b) { return _mm_cmpgt_epi16(a, b); }
  static W cmpeq(W a, W b) { return _mm_cmpeq_epi16(a, b); }
  static W blend(W m, W a, W b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
  static W max(W a, W b) { return _mm_max_epi16(a, b); }
  static W min(W a, W b) { return _mm_min_epi16(a, b); }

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
