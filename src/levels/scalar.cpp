// The scalar level: one double at a time.  The build's baseline, no target.
#include "levels/level_begin.h"

namespace veltrum::scalar_level {
#include "levels/vec_ops_scalar.inl"
#include "levels/level_kernels.inl"
} // namespace veltrum::scalar_level

#include "levels/level_end.h"

namespace veltrum {

const level_kernels &scalar_kernels()
{
    // Costs measured with bench/ (bench/README.md); no doubling at one
    // double per vector.
    static constexpr level_kernels table = scalar_level::level_table({0.9, 3.0, 0.0, 0.0});
    return table;
}

} // namespace veltrum
