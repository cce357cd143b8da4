// SSE2 level of the line lanes: 8 lanes of words per 128-bit vector (two
// passes for 16 lines).
#include <emmintrin.h>

#include "core/dsp/line_lanes_kernel.h"
#include "core/simd/words_sse2.h"

namespace cardcore::lanes {
namespace {

struct OpsSse2 : simd::Sse2Words {
  static uint32_t lanes(W m) { return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(m, _mm_setzero_si128()))); }
  static W div_trunc(W a, W b) {
    const __m128i z = _mm_setzero_si128();
    auto quarter = [](__m128i num, __m128i den) {
      return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_slli_epi32(num, 15)), _mm_cvtepi32_ps(den)));
    };
    return _mm_packs_epi32(quarter(_mm_unpacklo_epi16(a, z), _mm_unpacklo_epi16(b, z)),
                           quarter(_mm_unpackhi_epi16(a, z), _mm_unpackhi_epi16(b, z)));
  }
};

}  // namespace

void PassSse2(LaneBlock& b, int base) { LineKernel<OpsSse2>::Pass(b, base); }

}  // namespace cardcore::lanes
