// Fast stochastic kernels, one double at a time (the "scalar" level).
#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/ordered_arith.h"
#include "stochastic/stochastic_kernels.h"

namespace veltrum {
namespace {

#include "stochastic/stochastic_scalar_ops.inl"

// Reuses every per-value operation of scalar_ops and adds only the four-value NaN test that the
// shared kernels call.
struct vec_ops : scalar_ops {
    [[gnu::always_inline]] static bool any_nan(vec a, vec b, vec c, vec d)
    {
        return a != a || b != b || c != c || d != d;
    }
};

#include "stochastic/stochastic_kernels.inl"

} // namespace

const stochastic_kernels &scalar_kernels()
{
    // With these costs herk_suits picks running extremes from period 4 up, since 4 × 0.9 = 3.6
    // exceeds 3.0 and 3 × 0.9 = 2.7 does not.
    static constexpr stochastic_kernels table{scan_kernel, herk_kernel, nested_raw_kernel,
                                              smooth_kernel, 0.9, 3.0};
    return table;
}

} // namespace veltrum
