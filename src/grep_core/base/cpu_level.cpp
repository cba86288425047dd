#include "grep_core/base/cpu_level.h"

namespace {

simd_level detect_level() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? simd_level::avx2 : simd_level::sse2;
#else
  return simd_level::portable;
#endif
}

} // namespace

simd_level simd_level_best() {
  static const simd_level best = detect_level();
  return best;
}
