// AVX2 level of the lane encoder: 16 lanes of words per 256-bit vector, long
// words in two vectors (the order the 16-to-32-bit unpacking leaves them in,
// lanes 0-3 and 8-11, then 4-7 and 12-15; packing back restores the order).
// Compiled with -mavx2.
#include <immintrin.h>

#include "core/gsm/gsm_lanes_kernel.h"
#include "core/gsm/gsm_lanes_levels.h"
#include "core/simd/words_avx2.h"

namespace cardcore::gsm {
namespace {

struct OpsAvx2 : simd::Avx2Words {
  struct L {
    __m256i a, b;
  };
  using LM = L;
  using P = L;
  static L two(__m256i a, __m256i b) { return L{a, b}; }
  static L widen(W w) {
    const W sign = _mm256_srai_epi16(w, 15);
    return L{_mm256_unpacklo_epi16(w, sign), _mm256_unpackhi_epi16(w, sign)};
  }
  static W narrow_sat(L l) { return _mm256_packs_epi32(l.a, l.b); }
  static W narrow_trunc(L l) {
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(l.a, 16), 16),
                              _mm256_srai_epi32(_mm256_slli_epi32(l.b, 16), 16));
  }
  static L lset1(int v) { return L{_mm256_set1_epi32(v), _mm256_set1_epi32(v)}; }
  static L ladd(L x, L y) { return L{_mm256_add_epi32(x.a, y.a), _mm256_add_epi32(x.b, y.b)}; }
  static L lsub(L x, L y) { return L{_mm256_sub_epi32(x.a, y.a), _mm256_sub_epi32(x.b, y.b)}; }
  static L lxor(L x, L y) { return L{_mm256_xor_si256(x.a, y.a), _mm256_xor_si256(x.b, y.b)}; }
  static L land(L x, L y) { return L{_mm256_and_si256(x.a, y.a), _mm256_and_si256(x.b, y.b)}; }
  static L lsrai(L x, int n) { return L{_mm256_srai_epi32(x.a, n), _mm256_srai_epi32(x.b, n)}; }
  static L lslli(L x, int n) { return L{_mm256_slli_epi32(x.a, n), _mm256_slli_epi32(x.b, n)}; }
  static LM lcmpgt(L x, L y) { return L{_mm256_cmpgt_epi32(x.a, y.a), _mm256_cmpgt_epi32(x.b, y.b)}; }
  static L lblend(LM m, L x, L y) { return L{_mm256_blendv_epi8(y.a, x.a, m.a), _mm256_blendv_epi8(y.b, x.b, m.b)}; }
  static W wmask(LM m) { return _mm256_packs_epi32(m.a, m.b); }
  static L lsllv(L x, L n) { return L{_mm256_sllv_epi32(x.a, n.a), _mm256_sllv_epi32(x.b, n.b)}; }
  static L lsrav(L x, L n) { return L{_mm256_srav_epi32(x.a, n.a), _mm256_srav_epi32(x.b, n.b)}; }
  static P pair(W lo, W hi) { return P{_mm256_unpacklo_epi16(lo, hi), _mm256_unpackhi_epi16(lo, hi)}; }
  static L madd(P x, P y) { return L{_mm256_madd_epi16(x.a, y.a), _mm256_madd_epi16(x.b, y.b)}; }
  static L lload(const int32_t* p) {
    const __m256i n0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i n1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8));
    return L{_mm256_permute2x128_si256(n0, n1, 0x20), _mm256_permute2x128_si256(n0, n1, 0x31)};
  }
  static void lstore(int32_t* p, L l) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute2x128_si256(l.a, l.b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 8), _mm256_permute2x128_si256(l.a, l.b, 0x31));
  }
  static void to_float(const int16_t* rows, float* out, int n, int base) {
    for (int r = 0; r < n; ++r) {
      const __m128i* in = reinterpret_cast<const __m128i*>(rows + r * kRow + base);
      _mm256_storeu_ps(out + r * kRow + base, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(in))));
      _mm256_storeu_ps(out + r * kRow + base + 8,
                       _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(in + 1))));
    }
  }
  // Eight lanes at a time, nine lags at a time; each lane's sum of a lag
  // grows in the order of k, so every lane rounds as the one-line search.
  static void lag_search(const int16_t* wt, const float* dpf, int32_t* best, int16_t* nc, int base) {
    for (int h = base; h < base + G; h += 8) {
      __m256 w[kSubSamples];
      for (size_t k = 0; k < kSubSamples; ++k) {
        w[k] = _mm256_cvtepi32_ps(
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wt + k * kRow + h))));
      }
      __m256 top = _mm256_setzero_ps();
      __m256i lag_of_top = _mm256_set1_epi32(40);
      for (int lag = 40; lag <= 120; lag += 9) {
        __m256 acc[9];
        for (auto& a : acc) a = _mm256_setzero_ps();
        for (int k = 0; k < static_cast<int>(kSubSamples); ++k) {
          const float* past = dpf + (k - lag) * kRow + h;
          for (int j = 0; j < 9; ++j) acc[j] = _mm256_add_ps(acc[j], _mm256_mul_ps(w[k], _mm256_loadu_ps(past - j * kRow)));
        }
        for (int j = 0; j < 9; ++j) {
          const __m256 gt = _mm256_cmp_ps(acc[j], top, _CMP_GT_OQ);
          top = _mm256_blendv_ps(top, acc[j], gt);
          lag_of_top = _mm256_blendv_epi8(lag_of_top, _mm256_set1_epi32(lag + j), _mm256_castps_si256(gt));
        }
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(best + h), _mm256_cvttps_epi32(top));
      const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(lag_of_top), _mm256_extracti128_si256(lag_of_top, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(nc + h), packed);
    }
  }
};

}  // namespace

void EncodePassAvx2(LaneState& st, const int16_t* pcm, int16_t* params, int base) {
  Kernel<OpsAvx2>::Encode(st, pcm, params, base);
}

}  // namespace cardcore::gsm
