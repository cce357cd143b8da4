// AVX-512 level of the lane encoder (F, BW, VL): words of the 16 lanes in a
// 256-bit vector, long words and word pairs in one 512-bit vector each, in
// natural order, lane masks in mask registers. Compiled with
// -mavx512f -mavx512bw -mavx512vl.
#include <immintrin.h>

#include "core/gsm/gsm_lanes_kernel.h"
#include "core/gsm/gsm_lanes_levels.h"
#include "core/simd/words_avx2.h"

namespace cardcore::gsm {
namespace {

struct OpsAvx512 : simd::Avx2Words {
  using L = __m512i;
  using LM = __mmask16;
  using P = __m512i;
  static L widen(W w) { return _mm512_cvtepi16_epi32(w); }
  static W narrow_sat(L l) { return _mm512_cvtsepi32_epi16(l); }
  static W narrow_trunc(L l) { return _mm512_cvtepi32_epi16(l); }
  static L lset1(int v) { return _mm512_set1_epi32(v); }
  static L ladd(L x, L y) { return _mm512_add_epi32(x, y); }
  static L lsub(L x, L y) { return _mm512_sub_epi32(x, y); }
  static L lxor(L x, L y) { return _mm512_xor_si512(x, y); }
  static L land(L x, L y) { return _mm512_and_si512(x, y); }
  static L lsrai(L x, int n) { return _mm512_srai_epi32(x, static_cast<unsigned>(n)); }
  static L lslli(L x, int n) { return _mm512_slli_epi32(x, static_cast<unsigned>(n)); }
  static LM lcmpgt(L x, L y) { return _mm512_cmpgt_epi32_mask(x, y); }
  static L lblend(LM m, L x, L y) { return _mm512_mask_blend_epi32(m, y, x); }
  static W wmask(LM m) { return _mm256_movm_epi16(m); }
  static L lsllv(L x, L n) { return _mm512_sllv_epi32(x, n); }
  static L lsrav(L x, L n) { return _mm512_srav_epi32(x, n); }
  static P pair(W lo, W hi) {
    const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
    const __m512i order = _mm512_set_epi16(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8, 23, 7, 22,
                                           6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
    return _mm512_permutexvar_epi16(order, both);
  }
  static L madd(P x, P y) { return _mm512_madd_epi16(x, y); }
  static L lload(const int32_t* p) { return _mm512_loadu_si512(p); }
  static void lstore(int32_t* p, L l) { _mm512_storeu_si512(p, l); }
  static void to_float(const int16_t* rows, float* out, int n, int base) {
    for (int r = 0; r < n; ++r) {
      _mm512_storeu_ps(out + r * kRow + base, _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(load(rows + r * kRow + base))));
    }
  }
  // All 16 lanes at once, nine lags at a time, each sum in the order of k.
  static void lag_search(const int16_t* wt, const float* dpf, int32_t* best, int16_t* nc, int base) {
    __m512 w[kSubSamples];
    for (size_t k = 0; k < kSubSamples; ++k) w[k] = _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(load(wt + k * kRow + base)));
    __m512 top = _mm512_setzero_ps();
    __m512i lag_of_top = _mm512_set1_epi32(40);
    for (int lag = 40; lag <= 120; lag += 9) {
      __m512 acc[9];
      for (auto& a : acc) a = _mm512_setzero_ps();
      for (int k = 0; k < static_cast<int>(kSubSamples); ++k) {
        const float* past = dpf + (k - lag) * kRow + base;
        for (int j = 0; j < 9; ++j) acc[j] = _mm512_add_ps(acc[j], _mm512_mul_ps(w[k], _mm512_loadu_ps(past - j * kRow)));
      }
      for (int j = 0; j < 9; ++j) {
        const __mmask16 gt = _mm512_cmp_ps_mask(acc[j], top, _CMP_GT_OQ);
        top = _mm512_mask_blend_ps(gt, top, acc[j]);
        lag_of_top = _mm512_mask_blend_epi32(gt, lag_of_top, _mm512_set1_epi32(lag + j));
      }
    }
    _mm512_storeu_si512(best + base, _mm512_cvttps_epi32(top));
    store(nc + base, _mm512_cvtepi32_epi16(lag_of_top));
  }
};

}  // namespace

void EncodePassAvx512(LaneState& st, const int16_t* pcm, int16_t* params, int base) {
  Kernel<OpsAvx512>::Encode(st, pcm, params, base);
}

}  // namespace cardcore::gsm
