// Word operations on 256-bit vectors (16 lanes of 16 bits), shared by the
// AVX2 and AVX-512 levels of the lane kernels (GSM encoder, line detectors).
// Unnamed namespace: each including file keeps its own copy, compiled with
// its own instruction set, so no copy built for one level is linked into
// another.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace cardcore::simd {
namespace {

struct Avx2Words {
  using W = __m256i;
  static constexpr int G = 16;
  static W load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(int16_t* p, W v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static W set1(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
  static W zero() { return _mm256_setzero_si256(); }
  static W add(W a, W b) { return _mm256_add_epi16(a, b); }
  static W sub(W a, W b) { return _mm256_sub_epi16(a, b); }
  static W adds(W a, W b) { return _mm256_adds_epi16(a, b); }
  static W subs(W a, W b) { return _mm256_subs_epi16(a, b); }
  static W subs_u(W a, W b) { return _mm256_subs_epu16(a, b); }
  static W mullo(W a, W b) { return _mm256_mullo_epi16(a, b); }
  static W mulhi(W a, W b) { return _mm256_mulhi_epi16(a, b); }
  static W mulhi_u(W a, W b) { return _mm256_mulhi_epu16(a, b); }
  static W mulr(W a, W b) { return _mm256_mulhrs_epi16(a, b); }  // (a * b + 2^14) >> 15
  static W mult(W a, W b) {  // (a * b) >> 15 from the high and low halves of the product
    return _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(a, b), 1),
                           _mm256_srli_epi16(_mm256_mullo_epi16(a, b), 15));
  }
  static W and_(W a, W b) { return _mm256_and_si256(a, b); }
  static W or_(W a, W b) { return _mm256_or_si256(a, b); }
  static W xor_(W a, W b) { return _mm256_xor_si256(a, b); }
  static W andnot(W a, W b) { return _mm256_andnot_si256(a, b); }
  static W srai(W a, int n) { return _mm256_srai_epi16(a, n); }
  static W slli(W a, int n) { return _mm256_slli_epi16(a, n); }
  static W srli(W a, int n) { return _mm256_srli_epi16(a, n); }
  static W cmpgt(W a, W b) { return _mm256_cmpgt_epi16(a, b); }
  static W cmpeq(W a, W b) { return _mm256_cmpeq_epi16(a, b); }
  static W blend(W m, W a, W b) { return _mm256_blendv_epi8(b, a, m); }
  static W max(W a, W b) { return _mm256_max_epi16(a, b); }
  static W min(W a, W b) { return _mm256_min_epi16(a, b); }
  // |a| with |-32768| = -32768 (the 16-bit wrap of 32768).
  static W abs(W a) { return _mm256_abs_epi16(a); }
  // True when any lane of a mask (lanes all ones or all zeros) is set.
  static bool any(W m) { return _mm256_movemask_epi8(m) != 0; }
};

}  // namespace
}  // namespace cardcore::simd
