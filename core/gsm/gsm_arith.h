// Fixed-point arithmetic of the GSM 06.10 full-rate encoder.
//
// The codec is defined to the bit in 16-bit words and 32-bit long words:
// additions and subtractions saturate, a Q15 product is shifted right by 15
// (with or without rounding), long sums saturate at the 32-bit limits, and a
// few places truncate a long word to a word (low 16 bits, wrap-around). These
// helpers are those operations; the encoder is written only in them, so the
// vector forms can mirror it operation by operation.
//
// Threads: pure functions.
#pragma once

#include <cstdint>

namespace cardcore::gsm {

inline constexpr int32_t kMinWord = -32768;
inline constexpr int32_t kMaxWord = 32767;
inline constexpr int64_t kMinLong = INT32_MIN;
inline constexpr int64_t kMaxLong = INT32_MAX;

// Low 16 bits as a signed word (wrap-around).
constexpr int16_t Trunc16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v))); }

constexpr int16_t Sat16(int64_t v) {
  return static_cast<int16_t>(v > kMaxWord ? kMaxWord : (v < kMinWord ? kMinWord : v));
}
constexpr int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(v > kMaxLong ? kMaxLong : (v < kMinLong ? kMinLong : v));
}

// Saturating word sum and difference of two words.
constexpr int16_t Clamp16(int32_t v) {
  return static_cast<int16_t>(v > kMaxWord ? kMaxWord : (v < kMinWord ? kMinWord : v));
}
constexpr int16_t Add(int16_t a, int16_t b) { return Clamp16(int32_t{a} + b); }
constexpr int16_t Sub(int16_t a, int16_t b) { return Clamp16(int32_t{a} - b); }
constexpr int32_t LAdd(int32_t a, int32_t b) { return Sat32(int64_t{a} + b); }

// |a| with |-32768| = 32767.
constexpr int16_t Abs(int16_t a) { return a == kMinWord ? static_cast<int16_t>(kMaxWord) : static_cast<int16_t>(a < 0 ? -a : a); }

// (a * b) >> 15, rounded to nearest (ties up). Never called with
// a == b == -32768 (the result would wrap to -32768).
constexpr int16_t MultR(int32_t a, int32_t b) { return Trunc16((a * b + 16384) >> 15); }
// (a * b) >> 15, truncated toward minus infinity.
constexpr int16_t Mult(int32_t a, int32_t b) { return Trunc16((a * b) >> 15); }

// Left shifts that bring a non-zero long word a into [2^30, 2^31) (for a > 0);
// the encoder only normalises positive values.
constexpr int Norm(int32_t a) { return __builtin_clz(static_cast<uint32_t>(a)) - 1; }

// num / denom in Q15 by the codec's restoring division, 0 <= num <= denom:
// 0 for num == 0, 32767 for num == denom, else floor(num * 32768 / denom).
constexpr int16_t Div(int32_t num, int32_t denom) {
  if (num == 0) return 0;
  int32_t rem = num;
  int32_t q = 0;
  for (int k = 0; k < 15; ++k) {
    q <<= 1;
    rem <<= 1;
    if (rem >= denom) {
      rem -= denom;
      q += 1;
    }
  }
  return static_cast<int16_t>(q);
}

static_assert(Div(1, 2) == 16384 && Div(5, 5) == 32767 && Div(0, 9) == 0 && Div(1, 3) == 10922);
static_assert(Norm(1) == 30 && Norm(0x40000000) == 0 && Norm(0x7FFFFFFF) == 0 && Norm(0xFFFF) == 15);
static_assert(MultR(-32768, 32767) == -32767 && Mult(-32768, 32767) == -32767 && Mult(-1, 1) == -1);

}  // namespace cardcore::gsm
