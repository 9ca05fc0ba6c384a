#include "common/simd_level.h"

namespace veltrum {

simd_level detected_simd_level()
{
#if defined(__i386__) || defined(__x86_64__)
    // __builtin_cpu_supports checks the OS's saving of the wider registers
    // (XGETBV) as well as the CPUID bits.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw"))
        return simd_level::avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return simd_level::avx2;
    return simd_level::sse2;
#else
    return simd_level::scalar;
#endif
}

} // namespace veltrum
