// AVX-512 level of the line lanes (F, BW, VL): words of the 16 lanes in a
// 256-bit vector, selects through mask registers, the 16 quotients of a
// division in one 512-bit vector. Compiled with -mavx512f -mavx512bw
// -mavx512vl.
#include <immintrin.h>

#include "core/dsp/line_lanes_kernel.h"
#include "core/simd/words_avx2.h"

namespace cardcore::lanes {
namespace {

struct OpsAvx512 : simd::Avx2Words {
  static W blend(W m, W a, W b) { return _mm256_mask_blend_epi16(_mm256_movepi16_mask(m), b, a); }
  static uint32_t lanes(W m) { return static_cast<uint32_t>(_mm256_movepi16_mask(m)); }
  static W div_trunc(W a, W b) {
    const __m512 n = _mm512_cvtepi32_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(a), 15));
    const __m512 d = _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(b));
    return _mm512_cvtsepi32_epi16(_mm512_cvttps_epi32(_mm512_div_ps(n, d)));
  }
};

}  // namespace

void PassAvx512(LaneBlock& b, int base) { LineKernel<OpsAvx512>::Pass(b, base); }

}  // namespace cardcore::lanes
