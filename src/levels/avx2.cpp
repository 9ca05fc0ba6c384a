// The AVX2 level: four doubles per vector.
#include <immintrin.h>

#define VELTRUM_LEVEL_TARGET "avx2"
#include "levels/level_begin.h"

namespace veltrum {
namespace {
#include "levels/vec_ops_avx2.inl"
// Measured with bench/ (bench/README.md).
constexpr level_costs costs{0.075, 2.0};
#include "levels/level_kernels.inl"
} // namespace
} // namespace veltrum

#include "levels/level_end.h"

namespace veltrum {
const level_kernels &avx2_kernels() { return table; }
} // namespace veltrum
