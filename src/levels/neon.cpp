// The NEON level: two doubles per vector.  The 64-bit ARM baseline, no target.
#include <arm_neon.h>

#include "levels/level_begin.h"

namespace veltrum::neon_level {
#include "levels/vec_ops_neon.inl"
#include "levels/level_kernels.inl"
} // namespace veltrum::neon_level

#include "levels/level_end.h"

namespace veltrum {

const level_kernels &neon_kernels()
{
    // Two doubles per vector like SSE2, whose costs (bench/README.md) stand
    // in until an ARM machine measures its own: they only choose between
    // two exact algorithms.
    static constexpr level_kernels table = neon_level::level_table({0.6, 1.4, 0.6, 0.3});
    return table;
}

} // namespace veltrum
