// The AVX2 level: four doubles per vector.
#include <immintrin.h>

#define VELTRUM_LEVEL_TARGET "avx2"
#include "levels/level_begin.h"

namespace veltrum::avx2_level {
#include "levels/vec_ops_avx2.inl"
#include "levels/level_kernels.inl"
} // namespace veltrum::avx2_level

#include "levels/level_end.h"

namespace veltrum {

const level_kernels &avx2_kernels()
{
    // Costs measured with bench/ (bench/README.md).
    static constexpr level_kernels table = avx2_level::level_table({0.1, 0.65, 0.3, 0.1});
    return table;
}

} // namespace veltrum
