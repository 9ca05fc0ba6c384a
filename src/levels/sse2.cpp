// The SSE2 level: two doubles per vector.  The x86 baseline (the 32-bit
// build too), no target.
#include <emmintrin.h>

#include "levels/level_begin.h"

namespace veltrum {
namespace {
#include "levels/vec_ops_sse2.inl"
// Measured with bench/ (bench/README.md).
constexpr level_costs costs{0.27, 2.6};
#include "levels/level_kernels.inl"
} // namespace
} // namespace veltrum

#include "levels/level_end.h"

namespace veltrum {
const level_kernels &sse2_kernels() { return table; }
} // namespace veltrum
