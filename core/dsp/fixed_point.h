// Fixed-point helpers shared by the DTMF detector and the FSK decoder.
//
// Arithmetic model of both detectors: 16-bit samples and coefficients (Q15),
// every product formed in 32 bits and shifted right (arithmetically) by 15 on
// its own, sums in 32 bits, results truncated to 16 bits with wrap-around.
// Because truncation to 16 bits is arithmetic modulo 2^16, a sum that is
// truncated at the end may equally be accumulated in 16-bit lanes; the vector
// kernels below rely on that and are bit-identical to the scalar forms.
//
// Threads: pure functions, callable from any thread (DivQ15 prints on a
// division by zero).
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cardcore {

// Low 16 bits of v as a signed value (wrap-around, never saturates).
constexpr int16_t Wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// (a * b) >> 15 with the product in 32 bits and an arithmetic shift.
constexpr int32_t MulQ15(int32_t a, int32_t b) { return (a * b) >> 15; }

// |v| of a 16-bit value, in 32 bits (|-32768| = 32768).
constexpr int32_t Abs32(int16_t v) { return v < 0 ? -int32_t{v} : int32_t{v}; }

// Puts x into a 32-sample ring at pos (then advanced) and keeps sum, the sum
// of the magnitudes in the ring, in step; gives the mean magnitude, sum >> 5.
inline int32_t PushMagnitude32(int16_t (&ring)[32], uint32_t& pos, int32_t& sum, int16_t x) {
  const int16_t old = ring[pos];
  ring[pos] = x;
  pos = (pos + 1) & 31;
  sum += Abs32(x) - Abs32(old);
  return sum >> 5;
}

// Q15 restoring division: a * 32768 / b for 0 < a < b; 0 for a == 0;
// 0x7FFF for a >= b; prints "Division by 0, Fatal error!" and gives 0 for b == 0.
// Each of the 15 steps doubles the remainder (32 bits) and subtracts b when
// the remainder's low 16 bits, read as a signed number, are not below b.
int16_t DivQ15(int16_t a, int16_t b);

// Largest divisor for which DivQ15 is the plain truncated quotient: while
// 0 <= remainder < b <= 16384, the doubled remainder stays below 32768, so its
// low 16 bits read as a signed number are the remainder itself and every step
// is an ordinary restoring-division step. Above 16384 the doubled remainder
// can reach 32768, read as negative, and the loop departs from the quotient.
inline constexpr int16_t kDivQ15ExactLimit = 16384;

// DivQ15(a, b) for 0 <= a and 1 <= b <= kDivQ15ExactLimit, by one integer
// division (same result, proven by the argument above and checked against
// the loop over every a and b the detectors can pass).
constexpr int16_t DivQ15Exact(int32_t a, int32_t b) {
  if (a == 0) return 0;
  if (a >= b) return 0x7FFF;
  return static_cast<int16_t>((static_cast<uint32_t>(a) << 15) / static_cast<uint32_t>(b));
}

// DivQ15 with the integer division wherever it gives the same quotient.
inline int16_t DivQ15Fast(int16_t a, int16_t b) {
  if (a >= 0 && b > 0 && b <= kDivQ15ExactLimit) return DivQ15Exact(a, b);
  return DivQ15(a, b);
}

// Σ (c[i] * v[i]) >> 15 over 8*N terms, truncated to 16 bits. c and v need no
// alignment. Scalar form: ScalarDotQ15.
template <int N>
inline int16_t DotQ15(const int16_t* c, const int16_t* v);

template <int N>
inline int16_t ScalarDotQ15(const int16_t* c, const int16_t* v) {
  int32_t acc = 0;
  for (int i = 0; i < 8 * N; ++i) acc += MulQ15(c[i], v[i]);
  return Wrap16(acc);
}

// One Goertzel step of eight filters with the same input x:
//   s = ((x - s2) & ~1) + 2 * ((coef * s1) >> 15), in 16-bit wrap-around;
//   s2 = s1; s1 = s.
inline void ScalarGoertzel8(const int16_t* coef, int16_t x, int16_t* s2, int16_t* s1) {
  for (int k = 0; k < 8; ++k) {
    int32_t s = ((int32_t{x} - s2[k]) & ~int32_t{1}) + 2 * MulQ15(coef[k], s1[k]);
    s2[k] = s1[k];
    s1[k] = Wrap16(s);
  }
}

#if defined(__SSE2__)
// Per 16-bit lane: the low 16 bits of (a * b) >> 15. With P = a * b =
// hi * 65536 + lo (lo unsigned), P >> 15 = 2 * hi + (lo >> 15).
inline __m128i MulQ15Lanes(__m128i a, __m128i b) {
  __m128i lo = _mm_mullo_epi16(a, b);
  __m128i hi = _mm_mulhi_epi16(a, b);
  return _mm_or_si128(_mm_slli_epi16(hi, 1), _mm_srli_epi16(lo, 15));
}

inline int16_t SumLanes16(__m128i v) {
  v = _mm_add_epi16(v, _mm_srli_si128(v, 8));
  v = _mm_add_epi16(v, _mm_srli_si128(v, 4));
  v = _mm_add_epi16(v, _mm_srli_si128(v, 2));
  return static_cast<int16_t>(_mm_cvtsi128_si32(v));
}

template <int N>
inline int16_t DotQ15(const int16_t* c, const int16_t* v) {
  __m128i acc = _mm_setzero_si128();
  for (int j = 0; j < N; ++j) {
    __m128i cj = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * j));
    __m128i vj = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 8 * j));
    acc = _mm_add_epi16(acc, MulQ15Lanes(cj, vj));
  }
  return SumLanes16(acc);
}

// Goertzel8 on states held in registers (s2, s1: one lane per filter).
inline void Goertzel8Lanes(__m128i coef, int16_t x, __m128i& s2, __m128i& s1) {
  const __m128i even = _mm_set1_epi16(static_cast<int16_t>(0xFFFE));
  __m128i d = _mm_and_si128(_mm_sub_epi16(_mm_set1_epi16(x), s2), even);
  __m128i t = MulQ15Lanes(coef, s1);
  __m128i s = _mm_add_epi16(d, _mm_add_epi16(t, t));
  s2 = s1;
  s1 = s;
}
#else
template <int N>
inline int16_t DotQ15(const int16_t* c, const int16_t* v) {
  return ScalarDotQ15<N>(c, v);
}
#endif

}  // namespace cardcore
