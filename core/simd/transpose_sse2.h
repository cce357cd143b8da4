// 8 x 8 blocks of 16-bit words turned over with SSE2 (the x86-64 baseline),
// for moving lines between one-line-after-the-other and side-by-side
// layouts. Unnamed namespace, as the word operations (words_sse2.h).
#pragma once

#include <emmintrin.h>

namespace cardcore::simd {
namespace {

// An 8 x 8 block of words turned over: out[j] lane i = r[i] lane j.
inline void Transpose8(const __m128i* r, __m128i* out) {
  const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i t2 = _mm_unpacklo_epi16(r[2], r[3]), t3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i t4 = _mm_unpacklo_epi16(r[4], r[5]), t5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i t6 = _mm_unpacklo_epi16(r[6], r[7]), t7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
  const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
  const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
  const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
  out[0] = _mm_unpacklo_epi64(u0, u4);
  out[1] = _mm_unpackhi_epi64(u0, u4);
  out[2] = _mm_unpacklo_epi64(u1, u5);
  out[3] = _mm_unpackhi_epi64(u1, u5);
  out[4] = _mm_unpacklo_epi64(u2, u6);
  out[5] = _mm_unpackhi_epi64(u2, u6);
  out[6] = _mm_unpacklo_epi64(u3, u7);
  out[7] = _mm_unpackhi_epi64(u3, u7);
}

}  // namespace
}  // namespace cardcore::simd
