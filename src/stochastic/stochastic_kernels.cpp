// Choice of the kernels for an instruction-set level.
#include "stochastic/stochastic_kernels.h"

namespace veltrum {

const stochastic_kernels &kernels_for(simd_level level)
{
#if defined(__i386__) || defined(__x86_64__)
    switch (level) {
    case simd_level::avx512:
        return avx512_kernels();
    case simd_level::avx2:
        return avx2_kernels();
    case simd_level::sse2:
        return sse2_kernels();
    case simd_level::scalar:
        break;
    }
#else
    (void)level;
#endif
    return scalar_kernels();
}

} // namespace veltrum
