// The scalar level: one double at a time.  The build's baseline, no target.
#include "levels/level_begin.h"

namespace veltrum {
namespace {
#include "levels/vec_ops_scalar.inl"
// Measured with bench/ (bench/README.md).
constexpr level_costs costs{0.9, 3.0};
#include "levels/level_kernels.inl"
} // namespace
} // namespace veltrum

#include "levels/level_end.h"

namespace veltrum {
const level_kernels &scalar_kernels() { return table; }
} // namespace veltrum
