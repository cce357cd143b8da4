#include "core/simd/simd_level.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cardcore::simd {

const char* Name(Level l) {
  switch (l) {
    case Level::kScalar: return "scalar";
    case Level::kSse2: return "sse2";
    case Level::kAvx2: return "avx2";
    case Level::kAvx512: return "avx512";
  }
  return "?";
}

bool Parse(const char* text, Level* out) {
  if (text == nullptr) return false;
  for (Level l : kAllLevels) {
    if (std::strcmp(text, Name(l)) == 0) {
      *out = l;
      return true;
    }
  }
  return false;
}

bool Supported(Level l) {
#if defined(__x86_64__) || defined(__i386__)
  switch (l) {
    case Level::kScalar: return true;
    case Level::kSse2: return __builtin_cpu_supports("sse2");
    case Level::kAvx2: return __builtin_cpu_supports("avx2");
    case Level::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl");
  }
  return false;
#else
  return l == Level::kScalar;
#endif
}

Level Best() {
  Level best = Level::kScalar;
  for (Level l : kAllLevels) {
    if (Supported(l)) best = l;
  }
  return best;
}

namespace {

Level Choose() {
  const char* want = std::getenv("CARDCORE_SIMD");
  if (want == nullptr || *want == '\0') return Best();
  Level l;
  if (!Parse(want, &l)) {
    std::fprintf(stderr, "CARDCORE_SIMD=%s is not one of scalar, sse2, avx2, avx512; using %s\n", want,
                 Name(Best()));
    return Best();
  }
  if (!Supported(l)) {
    std::fprintf(stderr, "CARDCORE_SIMD=%s: this CPU lacks it; using %s\n", want, Name(Best()));
    return Best();
  }
  return l;
}

}  // namespace

Level Active() {
  static const Level chosen = Choose();
  return chosen;
}

}  // namespace cardcore::simd
