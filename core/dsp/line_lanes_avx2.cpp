// AVX2 level of the line lanes: 16 lanes of words per 256-bit vector.
// Compiled with -mavx2.
#include <immintrin.h>

#include "core/dsp/line_lanes_kernel.h"
#include "core/simd/words_avx2.h"

namespace cardcore::lanes {
namespace {

struct OpsAvx2 : simd::Avx2Words {
  static uint32_t lanes(W m) {
    const uint32_t bytes = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(m, _mm256_setzero_si256())));
    return (bytes & 0xFFu) | ((bytes >> 8) & 0xFF00u);  // packing leaves lanes 8-15 in bits 16-23
  }
  static W div_trunc(W a, W b) {
    auto half = [](__m128i num, __m128i den) {
      const __m256 n = _mm256_cvtepi32_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(num), 15));
      return _mm256_cvttps_epi32(_mm256_div_ps(n, _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(den))));
    };
    const __m256i lo = half(_mm256_castsi256_si128(a), _mm256_castsi256_si128(b));
    const __m256i hi = half(_mm256_extracti128_si256(a, 1), _mm256_extracti128_si256(b, 1));
    // Packing works within 128-bit halves: lanes 0-3, 8-11, 4-7, 12-15; put back in order.
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
  }
};

}  // namespace

void PassAvx2(LaneBlock& b, int base) { LineKernel<OpsAvx2>::Pass(b, base); }

}  // namespace cardcore::lanes
