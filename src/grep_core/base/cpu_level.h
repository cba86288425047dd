// Which vector instructions the scanning kernels may use, found once.
#pragma once

#include <cstdint>

// SSE2 is part of x86-64; AVX2 only where the CPU has it. Elsewhere every
// level runs the portable code.
enum class simd_level : uint8_t { portable, sse2, avx2 };

// The widest level this CPU runs.
simd_level simd_level_best();
