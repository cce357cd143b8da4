// Word operations on 128-bit vectors (8 lanes of 16 bits), the SSE2 level of
// the lane kernels (GSM encoder, line detectors). The few operations SSE2
// lacks (rounded Q15 product, select) are built from its own. Unnamed
// namespace: each including file keeps its own copy (see words_avx2.h).
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace cardcore::simd {
namespace {

struct Sse2Words {
  using W = __m128i;
  static constexpr int G = 8;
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
  static W mulhi(W a, W b) { return _mm_mulhi_epi16(a, b); }
  static W mulhi_u(W a, W b) { return _mm_mulhi_epu16(a, b); }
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
  // |a| with |-32768| = -32768 (the 16-bit wrap of 32768).
  static W abs(W a) { return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a)); }
  // True when any lane of a mask (lanes all ones or all zeros) is set.
  static bool any(W m) { return _mm_movemask_epi8(m) != 0; }
};

}  // namespace
}  // namespace cardcore::simd
