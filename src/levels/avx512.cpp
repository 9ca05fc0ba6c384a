// The AVX-512 level: eight doubles per vector (the foundation instructions
// alone).
#include <immintrin.h>

// GCC 12's min/max, unpack and shuffle intrinsics start from an "undefined"
// vector it then warns about.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#define VELTRUM_LEVEL_TARGET "avx512f"
#include "levels/level_begin.h"

namespace veltrum::avx512_level {
#include "levels/vec_ops_avx512.inl"
#include "levels/level_kernels.inl"
} // namespace veltrum::avx512_level

#include "levels/level_end.h"

namespace veltrum {

const level_kernels &avx512_kernels()
{
    // Costs measured with bench/ (bench/README.md).
    static constexpr level_kernels table = avx512_level::level_table({0.07, 0.7, 0.3, 0.08});
    return table;
}

} // namespace veltrum
