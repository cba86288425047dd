#include "grep_core/base/cpu_level.h"

#if defined(__x86_64__)
// The header is written for C: its inline functions return _Bool, which
// clang's C++ does not know (GCC's takes it as an extension).
#if defined(__clang__)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif

namespace {

simd_level detect_level() {
#if defined(__x86_64__)
  // What the dynamic loader found at start (usable: the CPU has it and the
  // system saves its registers). __builtin_cpu_supports would link a
  // constructor that asks the CPU again at every load, and each CPUID
  // traps to the hypervisor in a virtual machine.
  return CPU_FEATURE_ACTIVE(AVX2) ? simd_level::avx2 : simd_level::sse2;
#else
  return simd_level::portable;
#endif
}

} // namespace

simd_level simd_level_best() {
  static const simd_level best = detect_level();
  return best;
}
