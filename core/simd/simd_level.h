// Vector instruction level of the signal-processing kernels.
//
// The level is chosen once per process: the best the CPU offers (cpuid), or
// the one the environment setting CARDCORE_SIMD names (scalar, sse2, avx2,
// avx512) for tests and comparisons. A named level the CPU lacks, or a name
// that is none of these, gives one line on standard error and the CPU's best.
//
// Threads: any; the first call decides, later calls read the same answer.
#pragma once

namespace cardcore::simd {

enum class Level { kScalar = 0, kSse2 = 1, kAvx2 = 2, kAvx512 = 3 };  // avx512 = AVX-512 F+BW+VL

inline constexpr Level kAllLevels[] = {Level::kScalar, Level::kSse2, Level::kAvx2, Level::kAvx512};

const char* Name(Level l);
// True when the CPU can run level l.
bool Supported(Level l);
// The best level the CPU can run.
Level Best();
// The level in use: CARDCORE_SIMD when it names a supported level, else Best().
Level Active();
// Parses a level name as CARDCORE_SIMD takes it; false when it is none.
bool Parse(const char* text, Level* out);

}  // namespace cardcore::simd
