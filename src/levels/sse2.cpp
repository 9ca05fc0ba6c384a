// The SSE2 level: two doubles per vector.  The x86 baseline (the 32-bit
// build too), no target.
#include <emmintrin.h>

#include "levels/level_begin.h"

namespace veltrum::sse2_level {
#include "levels/vec_ops_sse2.inl"
#include "levels/level_kernels.inl"
} // namespace veltrum::sse2_level

#include "levels/level_end.h"

namespace veltrum {

const level_kernels &sse2_kernels()
{
    // Costs measured with bench/ (bench/README.md).
    static constexpr level_kernels table = sse2_level::level_table({0.6, 1.4, 0.6, 0.3});
    return table;
}

} // namespace veltrum
